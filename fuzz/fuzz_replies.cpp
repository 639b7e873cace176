// libFuzzer target: one reply body from the storefront service, taken down the same road
// the main window takes it (envelope, the reader of every reply, order rows, QR code).
#include "net/replies.h"
#include "net/wireformat.h"
#include "orders/orderrows.h"
#include "store/qrimage.h"
#include "store/qrtext.h"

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

// The "qrcode" field as the payment page takes it.
void readQrCode(const QString &qrText)
{
    const QImage image = QrImage::decode(QrText::dropPrefix(qrText));
    sink = sink + std::size_t(image.sizeInBytes());
}

// Every reader the window dispatches to, on the same payload: the fuzzer need not guess the tag.
void readPayload(const QJsonObject &payload)
{
    // "/app/info/"
    for (const Replies::Product &product : Replies::readProductList(payload).products)
        sink = sink + std::size_t(product.appId) + std::size_t(product.appName.size());
    // "/version/info/"
    for (const VersionInfo &version : Replies::readVersionList(payload)) {
        sink = sink + std::size_t(version.version.size()) + std::size_t(version.isCoupon);
        sink = sink + OrderRows::amountText(version.price).size()
            + OrderRows::amountText(version.price - version.discountCoupon).size();
    }
    // "/order/wxchat_url/"
    const Replies::NewOrder created = Replies::readNewOrder(payload);
    sink = sink + std::size_t(created.orderNo.size()) + std::size_t(created.isPay);
    // "/order/ali_url/"
    readQrCode(Replies::readAlipayCode(payload).qrText);
    // "/order/pay_status/"
    const Replies::PayStatus answer = Replies::readPayStatus(payload);
    sink = sink + std::size_t(answer.isPaid());
    sink = sink + std::size_t(OrderRows::timeText(answer.updateTime).size());
    // "/order/mobile/"
    const Replies::OrderList orders = Replies::readOrderList(payload);
    sink = sink + std::size_t(orders.leftOut);
    for (const QStringList &row : OrderRows::rows(orders))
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
