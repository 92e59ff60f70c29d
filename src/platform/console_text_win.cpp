// Text for the standard streams on a Windows console: the programs' stdio
// calls (fwrite, fputs, fflush and the formatted prints) are wrapped at link time
// (--wrap, programs only). Where the stream is a console the UTF-8 text goes
// as UTF-16 through WriteConsoleW, so names show as typed whatever the
// console's code page; redirected, the bytes go on unchanged, and the cause
// of a failed write to standard output is kept for the check at exit (the
// C run-time's stream drops it).
#include <windows.h>

#include <io.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/wide_win.h"

#include <cerrno>

extern "C" {
size_t __real_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int __real_fputs(const char* text, FILE* stream);
int __real___mingw_vfprintf(FILE* stream, const char* format, va_list arguments);
int __real_fflush(FILE* stream);
}

namespace {

// The console behind a standard stream, or none.
HANDLE ConsoleOf(FILE* stream)
{
    const int fd = stream == stdout ? 1 : stream == stderr ? 2 : -1;
    if (fd < 0)
        return INVALID_HANDLE_VALUE;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : INVALID_HANDLE_VALUE;
}

// The bytes of a character cut by the end of the last write, per stream.
std::array<std::string, 3> pending;

// How many bytes at the end of text start a character that goes on later.
size_t CutTail(std::string_view text)
{
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

bool WriteConsoleText(HANDLE console, FILE* stream, std::string_view text)
{
    std::fflush(stream);
    std::string& carried = pending[stream == stdout ? 1 : 2];
    std::string whole = carried + std::string(text);
    const size_t cut = CutTail(whole);
    carried = whole.substr(whole.size() - cut);
    whole.resize(whole.size() - cut);
    const std::wstring wide = WideFromUtf8(whole);
    size_t done = 0;
    while (done < wide.size()) {
        const auto want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 1u << 14));
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + done, want, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

// Keeps errno when a write to standard output has failed.
template <typename Result>
Result Noted(FILE* stream, Result result, bool failed)
{
    if (failed && stream == stdout && errno != 0)
        standardOutputWriteErrno = errno;
    return result;
}

}  // namespace

extern "C" {

size_t __wrap_fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    const HANDLE console = ConsoleOf(stream);
    if (console == INVALID_HANDLE_VALUE || size == 0) {
        errno = 0;
        const size_t written = __real_fwrite(data, size, count, stream);
        return Noted(stream, written, written < count);
    }
    const std::string_view text(static_cast<const char*>(data), size * count);
    return WriteConsoleText(console, stream, text) ? count : 0;
}

int __wrap_fputs(const char* text, FILE* stream)
{
    const HANDLE console = ConsoleOf(stream);
    if (console == INVALID_HANDLE_VALUE) {
        errno = 0;
        const int result = __real_fputs(text, stream);
        return Noted(stream, result, result < 0);
    }
    return WriteConsoleText(console, stream, text) ? 0 : EOF;
}

int __wrap___mingw_vfprintf(FILE* stream, const char* format, va_list arguments)
{
    const HANDLE console = ConsoleOf(stream);
    if (console == INVALID_HANDLE_VALUE) {
        errno = 0;
        const int result = __real___mingw_vfprintf(stream, format, arguments);
        return Noted(stream, result, result < 0 || std::ferror(stream) != 0);
    }
    va_list measure;
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return length;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
    return WriteConsoleText(console, stream, text) ? length : -1;
}

int __wrap_fflush(FILE* stream)
{
    errno = 0;
    const int result = __real_fflush(stream);
    return Noted(stream, result, result != 0);
}

}  // extern "C"
