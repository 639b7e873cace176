// libFuzzer target: one reply body from the storefront service, taken down the same road
// the main window takes it (envelope, field reading, catalogue, order rows, QR code).
#include "net/qrtext.h"
#include "net/wireformat.h"
#include "orders/orderrows.h"
#include "store/qrimage.h"
#include "store/versioninfo.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

// Keeps the compiler from throwing the results away.
volatile std::size_t sink = 0;

void readQrCode(const QString &qrText)
{
    const QImage image = QrText::decodeImage(QrText::dropPrefix(qrText));
    sink = sink + std::size_t(image.sizeInBytes());
}

void readPayload(const QJsonObject &payload)
{
    // "/app/info/" and "/version/info/"
    for (const QJsonObject &entry : Wire::readList(payload, QStringLiteral("list"))) {
        sink = sink + std::size_t(Wire::readInt(entry, QStringLiteral("id")));
        sink = sink + std::size_t(Wire::readText(entry, QStringLiteral("app_name")).size());
        const VersionInfo version = versionInfoFromJson(entry);
        sink = sink + std::size_t(version.version.size()) + std::size_t(version.isCoupon);
        sink = sink + OrderRows::amountText(version.price).size()
            + OrderRows::amountText(version.price - version.discountCoupon).size();
    }
    // "/order/wxchat_url/" and "/order/ali_url/"
    sink = sink + std::size_t(Wire::readText(payload, QStringLiteral("order_no")).size());
    sink = sink + std::size_t(Wire::readBool(payload, QStringLiteral("is_pay")));
    readQrCode(Wire::readText(payload, QStringLiteral("qrcode")));
    // "/order/pay_status/"
    sink = sink + std::size_t(Wire::readInt(payload, QStringLiteral("status")));
    sink = sink
        + std::size_t(OrderRows::timeText(Wire::readText(payload, QStringLiteral("update_time"))).size());
    // "/order/mobile/"
    for (const QStringList &row : OrderRows::fromPayload(payload))
        sink = sink + std::size_t(row.size()) + std::size_t(OrderRows::isPaid(row.value(OrderRows::Status)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Without the per-reply log lines, which would dominate the run time.
    qInstallMessageHandler(dropMessage);
    // Image reading needs no platform plug-in: a core application is enough to find the
    // format plug-ins, and leaves no headless screen behind at exit. Qt may rewrite the
    // argument list it is given, so libFuzzer's own stays untouched.
    static int argc = 1;
    static char name[] = "fuzz_replies";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // The replies carry PNG, JPEG and GIF codes; without the plug-ins a whole decoder goes unfuzzed.
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const char *format : {"png", "jpeg", "gif"}) {
        if (!formats.contains(format)) {
            fprintf(stderr, "fuzz_replies: image format %s is not available\n", format);
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    readPayload(Wire::unwrapEnvelope(body));
    // A bare QR text, as if the field had held the whole body.
    readQrCode(QString::fromUtf8(body));
    return 0;
}
