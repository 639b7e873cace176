/* The Wine proof's view of shell links, through the shell's own IShellLinkW, as Explorer reads them:
 *   shell-link.exe target LINK        prints the path the link points at
 *   shell-link.exe make LINK TARGET   writes a link to TARGET
 * Built by scripts/wine-proof.sh with x86_64-w64-mingw32-gcc -municode. */
#define COBJMACROS
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

/* Returns 1 so that a caller can report and exit in one statement; wrong usage exits with 2
   instead. */
static int fail(const char *what, HRESULT hr)
{
    fprintf(stderr, "%s failed: 0x%08lx\n", what, (unsigned long)hr);
    return 1;
}

int wmain(int argc, wchar_t **argv)
{
    /* argc counts the program name, so "target LINK" gives 3 and "make LINK TARGET" gives 4. */
    int target = argc == 3 && wcscmp(argv[1], L"target") == 0;
    int make = argc == 4 && wcscmp(argv[1], L"make") == 0;
    if (!target && !make) {
        fprintf(stderr, "usage: shell-link target LINK | shell-link make LINK TARGET\n");
        return 2;
    }
    HRESULT hr = CoInitialize(NULL);
    if (FAILED(hr))
        return fail("CoInitialize", hr);
    IShellLinkW *link = NULL;
    hr = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void **)&link);
    if (FAILED(hr))
        return fail("CoCreateInstance(ShellLink)", hr);
    IPersistFile *file = NULL;
    /* Both interfaces belong to one object: Save writes the path set through link, and Load fills
       what GetPath then reads. */
    hr = IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&file);
    if (FAILED(hr))
        return fail("QueryInterface(IPersistFile)", hr);
    if (make) {
        hr = IShellLinkW_SetPath(link, argv[3]);
        if (FAILED(hr))
            return fail("SetPath", hr);
        hr = IPersistFile_Save(file, argv[2], TRUE);
        if (FAILED(hr))
            return fail("Save", hr);
    } else {
        hr = IPersistFile_Load(file, argv[2], STGM_READ);
        if (FAILED(hr))
            return fail("Load", hr);
        wchar_t path[MAX_PATH * 4];
        /* GetPath answers S_FALSE, a success code, when the link holds no path, so FAILED() would
           miss it. SLGP_RAWPATH leaves environment variables such as %windir% unexpanded. */
        hr = IShellLinkW_GetPath(link, path, (int)(sizeof path / sizeof path[0]), NULL, SLGP_RAWPATH);
        if (hr != S_OK)
            return fail("GetPath", hr);
        char utf8[sizeof path];
        /* Length -1 converts the terminating null too, so even an empty path gives 1, and 0 can
           only mean failure. */
        int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, (int)sizeof utf8, NULL, NULL);
        if (size <= 0)
            return fail("WideCharToMultiByte", HRESULT_FROM_WIN32(GetLastError()));
        printf("%s\n", utf8);
    }
    /* The interfaces go before CoUninitialize, which may unload the library their code lives in. */
    IPersistFile_Release(file);
    IShellLinkW_Release(link);
    CoUninitialize();
    return 0;
}
