/*
 * Opens the built executable as a data file and checks its icon group, version block and manifest.
 * initTestCase resolves the path and loads the module, which the later slots reach through m_exe
 * and m_module; cleanupTestCase releases it. The icon and manifest slots fetch raw bytes through
 * resource(), while the version slot goes by file name, since the version API takes a path and not
 * a module handle.
 */
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <string>
#include <windows.h>

// The resources of the built executable, read the way Windows and Qt's platform plugin read them.
class WindowsResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void iconGroupByName();
    void versionInformation();
    void manifest();

private:
    QByteArray resource(const wchar_t *name, const wchar_t *type) const;

    std::wstring m_exe;
    HMODULE m_module = nullptr;
};

#pragma pack(push, 2)
// Packed to 2 bytes to mirror the resource layout: the header takes 6 bytes and an entry 14. With
// default packing the DWORD member would pad each entry to 16, and both the size check and the
// offsets in iconGroupByName would be off.
struct IconGroupHeader
{
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry
{
    BYTE width;
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

void WindowsResourcesTest::initTestCase()
{
    const QString exe
        = QDir::toNativeSeparators(QDir(QCoreApplication::applicationDirPath())
                                       .absoluteFilePath(QStringLiteral(STOREFRONT_EXE_FROM_TEST)));
    m_exe = exe.toStdWString();
    // Mapped as data, so no code of the executable runs and its dependencies are not loaded.
    m_module
        = LoadLibraryExW(m_exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY2(m_module, qPrintable(exe));
}

void WindowsResourcesTest::cleanupTestCase()
{
    if (m_module)
        FreeLibrary(m_module);
}

// Returns a copy of the resource's bytes, or an empty array when it is missing or cannot be
// loaded, so callers need only test for emptiness. The loaded memory belongs to the module and
// needs no release here.
QByteArray WindowsResourcesTest::resource(const wchar_t *name, const wchar_t *type) const
{
    HRSRC found = FindResourceW(m_module, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(m_module, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return {};
    return QByteArray(static_cast<const char *>(data), int(SizeofResource(m_module, found)));
}

// Qt's Windows platform plugin gives every window without an icon of its own the icon named IDI_ICON1.
void WindowsResourcesTest::iconGroupByName()
{
    const QByteArray group = resource(L"IDI_ICON1", MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    QVERIFY(group.size() >= int(sizeof(IconGroupHeader)));
    IconGroupHeader header;
    memcpy(&header, group.constData(), sizeof header);
    QCOMPARE(int(header.type), 1);
    QCOMPARE(int(header.count), 4);
    // Header plus entries, exactly: 6 + 4 * 14 = 62 bytes. This also keeps the copies in the loop
    // inside the array.
    QCOMPARE(group.size(), int(sizeof(IconGroupHeader) + header.count * sizeof(IconGroupEntry)));
    QList<int> sizes;
    for (int i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        memcpy(&entry, group.constData() + sizeof header + i * sizeof entry, sizeof entry);
        // A byte cannot hold 256, so the format writes that size as 0.
        sizes.append(entry.width == 0 ? 256 : entry.width);
        QVERIFY(!resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3)).isEmpty()); // RT_ICON
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, QList<int>({16, 32, 48, 256}));

    // The same call the platform plugin makes for its window class icon.
    HICON icon = static_cast<HICON>(LoadImageW(m_module, L"IDI_ICON1", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    QVERIFY(icon);
    // Loaded without LR_SHARED, so it has to be destroyed here.
    DestroyIcon(icon);
}

void WindowsResourcesTest::versionInformation()
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(m_exe.c_str(), &ignored);
    QVERIFY(size > 0);
    // fixed and the values found by text() point into block, so it must outlive them.
    QByteArray block(int(size), '\0');
    QVERIFY(GetFileVersionInfoW(m_exe.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    QVERIFY(fixed && length >= sizeof(VS_FIXEDFILEINFO));
    QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
    // Each DWORD packs two 16-bit parts, the more significant first: version 1.2.3 gives
    // 0x00010002 here and 0x00030000 in the LS field.
    QCOMPARE(fixed->dwFileVersionMS, DWORD((STOREFRONT_VERSION_MAJOR << 16) | STOREFRONT_VERSION_MINOR));
    QCOMPARE(fixed->dwFileVersionLS, DWORD((STOREFRONT_VERSION_PATCH << 16) | 0));
    QCOMPARE(fixed->dwProductVersionMS, DWORD((STOREFRONT_VERSION_MAJOR << 16) | STOREFRONT_VERSION_MINOR));
    QCOMPARE(fixed->dwProductVersionLS, DWORD((STOREFRONT_VERSION_PATCH << 16) | 0));
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));

    // Looks a key up in one fixed string table; a missing key gives a null string, which fails the
    // comparison.
    auto text = [&](const wchar_t *key) {
        wchar_t *value = nullptr;
        UINT chars = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void **>(&value), &chars) || !value)
            return QString();
        return QString::fromWCharArray(value);
    };
    QCOMPARE(text(L"FileVersion"), QStringLiteral(STOREFRONT_VERSION_QUAD));
    QCOMPARE(text(L"ProductVersion"), QStringLiteral(STOREFRONT_VERSION_QUAD));
    QCOMPARE(text(L"ProductName"), QStringLiteral("Morvane Plandrix"));
    QCOMPARE(text(L"CompanyName"), QStringLiteral("Morvane"));
    QCOMPARE(text(L"OriginalFilename"), QStringLiteral("storefront.exe"));
}

// The loader reads the manifest only as type RT_MANIFEST, id 1.
void WindowsResourcesTest::manifest()
{
    const QByteArray manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    QVERIFY(!manifest.isEmpty());
    // A plain byte search, so attribute order and spacing must match exactly.
    QVERIFY(manifest.contains("level=\"asInvoker\" uiAccess=\"false\""));
    QVERIFY(manifest.contains("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
}

QTEST_MAIN(WindowsResourcesTest)
#include "tst_windowsresources.moc"
