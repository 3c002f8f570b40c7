// ShellExecuteW with the "open" verb: the user's default browser.
#include "platform/Browser.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/WinText.h"

namespace browser {

bool Open(const std::string& url) {
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
    // The shell may hand the address to COM components; it asks for an
    // apartment, and a second initialisation is harmless.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide = wintext::Widen(url);
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace browser
