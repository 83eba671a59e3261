/* The installer tests' stand-in for wQelTarno.exe. Given a number of seconds on its command line,
 * it shows a window titled as the program's main window for that long (a running copy the
 * installer must notice, a window the check must find); given nothing, it ends at once. */
#include <windows.h>
#include <stdlib.h>

static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_TIMER || message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    (void)previous;
    const unsigned long seconds = strtoul(command_line, NULL, 10);
    if (seconds == 0)
        return 0;
    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"QelInstallerTestStandIn";
    if (!RegisterClassW(&window_class))
        return 1;
    HWND window = CreateWindowW(window_class.lpszClassName, L"fMenuQelTarno", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 320, 200, NULL, NULL, instance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, show);
    SetTimer(window, 1, (UINT)(seconds * 1000u), NULL);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
