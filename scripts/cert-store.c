/* A small helper for the proof under Wine: puts a CA certificate into the machine's trusted root store
 * as an administrator does on Windows (what "certutil -addstore Root FILE" does; Wine has no full
 * certutil), and lists that store as programs read it.
 *
 *   cert-store.exe add-root FILE.der   adds the certificate to the LocalMachine ROOT system store
 *   cert-store.exe list-root           prints the SHA-1 thumbprint of each certificate that
 *                                      CertOpenSystemStore(0, "ROOT") shows (as Qt reads it)
 *
 * Built with MinGW-w64 by scripts/wine-proof.sh. Exit status 0 on success, 1 otherwise. */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

static int add_root(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"cannot open %ls\n", path);
        return 1;
    }
    BYTE der[65536];
    DWORD size = 0;
    BOOL read = ReadFile(file, der, sizeof der, &size, NULL);
    CloseHandle(file);
    if (!read || size == 0 || size == sizeof der) {
        fwprintf(stderr, L"cannot read %ls\n", path);
        return 1;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!store) {
        fwprintf(stderr, L"cannot open the machine's ROOT store: %lu\n", GetLastError());
        return 1;
    }
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        fwprintf(stderr, L"cannot add the certificate: 0x%08lx\n", error);
        return 1;
    }
    return 0;
}

static int list_root(void)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        fwprintf(stderr, L"cannot open the ROOT store: %lu\n", GetLastError());
        return 1;
    }
    PCCERT_CONTEXT cert = NULL;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != NULL) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size))
            continue;
        for (DWORD i = 0; i < size; ++i)
            printf("%02x", hash[i]);
        printf("\n");
    }
    CertCloseStore(store, 0);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && wcscmp(argv[1], L"add-root") == 0)
        return add_root(argv[2]);
    if (argc == 2 && wcscmp(argv[1], L"list-root") == 0)
        return list_root();
    fwprintf(stderr, L"usage: cert-store.exe add-root FILE.der | list-root\n");
    return 1;
}
