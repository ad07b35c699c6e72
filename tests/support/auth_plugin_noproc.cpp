// A test authentication plug-in, method "noproc", that names its method but
// lacks GetCredentialString.
#if defined(_WIN32)
#define AUTH_EXPORT extern "C" __declspec(dllexport)
#else
#define AUTH_EXPORT extern "C" __attribute__((visibility("default")))
#endif

AUTH_EXPORT const char16_t *GetAuthMethodName() {
    return u"noproc";
}
