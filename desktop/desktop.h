// Desktop services: the idle check and the window methods. Each window
// method reads its title from a source (Java's array, or native bytes),
// looks the window up by that title and answers with its own fixed codes.
#pragma once

#include <cstdint>
#include <cstring>

namespace sonorix {

// Titles are 1 to 1026 bytes.
constexpr int32_t kMaxTitleBytes = 1026;

// Where a title's bytes come from. read copies `length` bytes (1 to 1026) to
// dst, or answers false when they cannot be read: the title then names no
// window, as an empty one does. A method reads a title only once its length
// checks pass, and the parent's only once the child window is found.
class TitleSource {
public:
    virtual bool read(int32_t length, char* dst) const = 0;

protected:
    ~TitleSource() = default;
};

// Native bytes (not NUL-terminated); null bytes cannot be read.
class BytesTitle final : public TitleSource {
public:
    explicit BytesTitle(const char* bytes) : bytes_(bytes) {}
    bool read(int32_t length, char* dst) const override {
        if (bytes_ == nullptr) return false;
        std::memcpy(dst, bytes_, size_t(length));
        return true;
    }

private:
    const char* bytes_;
};

// 1 idle longer than idleSeconds (unsigned), 0 not, -1 last input unknown.
int32_t idleCheck(int32_t idleSeconds);

int64_t findWindow(const TitleSource& title, int32_t titleLength);
int32_t showWindow(const TitleSource& title, int32_t titleLength, int32_t showCommand);
int32_t setWindowLong(const TitleSource& title, int32_t titleLength, int32_t index, int64_t value);
int32_t setWindowPos(const TitleSource& title, int32_t titleLength, int32_t x, int32_t y, int32_t width,
                     int32_t height, int32_t flags);
int32_t moveWindow(const TitleSource& title, int32_t titleLength, int32_t x, int32_t y, int32_t width,
                   int32_t height);
int32_t setParent(const TitleSource& childTitle, int32_t childTitleLength, const TitleSource& parentTitle,
                  int32_t parentTitleLength);

}  // namespace sonorix
