/* The Wine proof's view of a window's controls, as the buyer sees them:
 *   window-controls.exe list TITLE       one line per control: ID, enabled (1/0), class, text (UTF-8),
 *                                        and for buttons whether ticked (1/0)
 *   window-controls.exe click TITLE ID   clicks the button with that ID (BM_CLICK), as the mouse would
 * TITLE is the start of the top-level window's title (a setup names its page after it).
 * Built by scripts/wine-proof.sh with x86_64-w64-mingw32-gcc -municode. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static void print_utf8(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(size > 0 ? size : 1);
    bytes[0] = 0;
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL);
    /* One control a line: its line breaks become spaces. */
    for (char *c = bytes; *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = ' ';
    fputs(bytes, stdout);
    free(bytes);
}

static BOOL CALLBACK list_control(HWND control, LPARAM unused)
{
    (void)unused;
    if (!IsWindowVisible(control))
        return TRUE;
    wchar_t class_name[64];
    GetClassNameW(control, class_name, 64);
    /* WM_GETTEXT, not GetWindowText, which reads another process's edit controls as empty. */
    LRESULT length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    wchar_t *text = calloc(length + 1, sizeof(wchar_t));
    SendMessageW(control, WM_GETTEXT, length + 1, (LPARAM)text);
    printf("%d\t%d\t", GetDlgCtrlID(control), IsWindowEnabled(control) ? 1 : 0);
    print_utf8(class_name);
    fputs("\t", stdout);
    print_utf8(text);
    if (wcscmp(class_name, L"Button") == 0)
        printf("\t%d", SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
    fputs("\n", stdout);
    free(text);
    return TRUE;
}

struct search
{
    int id;
    HWND found;
};

static BOOL CALLBACK find_control(HWND control, LPARAM data)
{
    struct search *search = (struct search *)data;
    wchar_t class_name[64];
    GetClassNameW(control, class_name, 64);
    /* Buttons only: a page and its frame may each have a control of the same ID. */
    if (GetDlgCtrlID(control) == search->id && IsWindowVisible(control)
        && wcscmp(class_name, L"Button") == 0) {
        search->found = control;
        return FALSE;
    }
    return TRUE;
}

struct top_level
{
    const wchar_t *prefix;
    HWND found;
};

static BOOL CALLBACK find_window(HWND window, LPARAM data)
{
    struct top_level *search = (struct top_level *)data;
    wchar_t title[512];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 512) > 0
        && wcsncmp(title, search->prefix, wcslen(search->prefix)) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    int list = argc == 3 && wcscmp(argv[1], L"list") == 0;
    int click = argc == 4 && wcscmp(argv[1], L"click") == 0;
    if (!list && !click) {
        fprintf(stderr, "usage: window-controls list TITLE | window-controls click TITLE ID\n");
        return 2;
    }
    struct top_level top = {argv[2], NULL};
    EnumWindows(find_window, (LPARAM)&top);
    HWND window = top.found;
    if (!window) {
        fprintf(stderr, "no window titled as asked\n");
        return 1;
    }
    if (list) {
        EnumChildWindows(window, list_control, 0);
        return 0;
    }
    struct search search = {_wtoi(argv[3]), NULL};
    EnumChildWindows(window, find_control, (LPARAM)&search);
    if (!search.found) {
        fprintf(stderr, "no control %d\n", search.id);
        return 1;
    }
    /* Sent, not posted: the click has happened when this returns. */
    SendMessageW(search.found, BM_CLICK, 0, 0);
    return 0;
}
