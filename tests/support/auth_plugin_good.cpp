// A test authentication plug-in, method "testauth". Its credential for the
// text "method?user" (or any text without "?") is "user:tok<N>", N counting
// the credentials it made, so that tests see when it was asked afresh. The
// user "long" gets a credential longer than the first buffer. Extra exports
// let tests read what it was given.
#include <cstring>
#include <string>

#if defined(_WIN32)
#define AUTH_EXPORT extern "C" __declspec(dllexport)
#else
#define AUTH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int made = 0;
std::u16string lastInput;
int lastSize = 0;
std::u16string current;

std::u16string fromNumber(int n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}
} // namespace

AUTH_EXPORT const char16_t *GetAuthMethodName() {
    return u"testauth";
}

AUTH_EXPORT int GetCredentialString(const char16_t *input, char16_t *output, int size) {
    lastInput = input ? std::u16string(input) : std::u16string();
    lastSize = size;
    if (size == 4096) { // the first call of a resolution: make a new credential
        std::u16string user = lastInput;
        const size_t q = user.find(u'?');
        if (q != std::u16string::npos) user = user.substr(q + 1);
        ++made;
        current =
            user == u"long" ? user + u":" + std::u16string(5000, u'x') : user + u":tok" + fromNumber(made);
    }
    if (size > 0 && static_cast<size_t>(size) > current.size()) {
        std::memcpy(output, current.c_str(), (current.size() + 1) * sizeof(char16_t));
    } else if (size > 0) {
        output[0] = 0;
    }
    return static_cast<int>(current.size());
}

AUTH_EXPORT int TestCredentialsMade() {
    return made;
}
AUTH_EXPORT int TestLastBufferSize() {
    return lastSize;
}
AUTH_EXPORT const char16_t *TestLastInput() {
    return lastInput.c_str();
}
