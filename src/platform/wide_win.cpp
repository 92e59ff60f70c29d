/*
 * Converts text between UTF-8 and UTF-16 through the Windows conversion calls, and builds error
 * texts and case-blind name matching on those conversions. Each conversion calls the system twice,
 * first to measure and then to fill a string of that size. The strict and the lossy way back to
 * UTF-8 share Narrow, whose flags decide whether an unpaired surrogate fails or is replaced.
 * Matching splits both texts into whole characters before MatchWildcard sees them.
 */
#include "platform/wide_win.h"
#include "platform/wildcard.h"

#include <windows.h>

#include <climits>
#include <vector>

std::wstring WideFromUtf8(std::string_view text)
{
    // The API takes an int length and treats zero as an error, so empty and oversized texts both
    // give an empty result.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

namespace {

bool Narrow(std::wstring_view text, DWORD flags, std::string& utf8)
{
    utf8.clear();
    // An empty text is a success; the API would return 0 for it, which reads as a failure below.
    if (text.empty())
        return true;
    if (text.size() > INT_MAX)
        return false;
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    utf8.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return true;
}

}  // namespace

bool Utf8FromWide(std::wstring_view text, std::string& utf8)
{
    return Narrow(text, WC_ERR_INVALID_CHARS, utf8);
}

std::string Utf8FromWideLossy(std::wstring_view text)
{
    std::string utf8;
    Narrow(text, 0, utf8);
    return utf8;
}

std::string WindowsErrorText(unsigned long error)
{
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&message), 0,
        nullptr);
    std::string text;
    // A zero length leaves message null, so it must be tested before the view is built; LocalFree
    // accepts null.
    if (length == 0 || !Utf8FromWide(std::wstring_view(message, length), text))
        text.clear();
    LocalFree(message);
    // "Access is denied." followed by CR LF loses its last three characters here.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(error);
    return text;
}

namespace {

// The characters of a UTF-8 text, each as its UTF-16 units (one, or a pair).
std::vector<std::wstring> Characters(std::string_view text)
{
    const std::wstring wide = WideFromUtf8(text);
    std::vector<std::wstring> characters;
    for (size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        characters.push_back(wide.substr(i, pair ? 2 : 1));
        // Steps over the second unit of a pair, which would otherwise count as a character of its
        // own.
        i += pair ? 1 : 0;
    }
    return characters;
}

bool SameCharacter(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

// With whole characters as elements, "a?" matches an "a" followed by one emoji, although that name
// has three UTF-16 units.
bool WindowsWildcardMatch(std::string_view patternText, std::string_view nameText)
{
    const std::vector<std::wstring> pattern = Characters(patternText);
    const std::vector<std::wstring> name = Characters(nameText);
    return MatchWildcard(
        std::span<const std::wstring>(pattern), std::span<const std::wstring>(name),
        [](const std::wstring& c) { return c == L"*"; }, [](const std::wstring& c) { return c == L"?"; },
        SameCharacter);
}

std::string WindowsFoldedName(std::string_view name)
{
    std::wstring wide = WideFromUtf8(name);
    // Upper case, as the file system's own table folds names.
    if (!wide.empty())
        CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Utf8FromWideLossy(wide);
}
