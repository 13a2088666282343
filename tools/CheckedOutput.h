// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output that remembers why a write failed: results that cannot be written (a full
// disk, a closed pipe) make the command fail with the reason, instead of being lost unseen.
// Lines go out as stdio would send them: each at once on a terminal, else in blocks and at
// every flush.
#pragma once

#include <cerrno>
#include <streambuf>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tastra::tools {

class CheckedOutput final : public std::streambuf {
public:
    explicit CheckedOutput(int fd) : fd_(fd), lineByLine_(::isatty(fd) == 1) {
        setp(buffer_, buffer_ + sizeof buffer_);
    }
    ~CheckedOutput() override { sync(); }

    // 0 while every write succeeded, else the errno of the first that failed.
    int Error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
            if (lineByLine_ && c == '\n' && !Drain())
                return traits_type::eof();
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize written = std::streambuf::xsputn(s, n);
        if (lineByLine_ && written > 0 && std::string_view(s, n).find('\n') != std::string::npos &&
            !Drain())
            return 0;
        return written;
    }

    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes out what the buffer holds; false once any write has failed (what follows a lost
    // part is dropped: it could only mislead).
    bool Drain() {
        const char* p = pbase();
        while (error_ == 0 && p < pptr()) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error_ = n < 0 ? errno : EIO;
            else
                p += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0;
    }

    int fd_;
    bool lineByLine_;
    int error_ = 0;
    char buffer_[8192];
};

} // namespace tastra::tools
