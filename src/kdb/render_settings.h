// The settings that K value text rendering reads on every call. The settings
// store pushes its values here; tests set them directly. Reading is one
// atomic load, so the renderer can take a fresh snapshot on every call from
// any thread.
#pragma once

namespace tolvex {

struct RenderSettings {
    int QFloatPrecision = 7;         // significant digits of reals and floats, 1..32
    bool PostfixInts = false;        // ints get "i", longs stay plain (kdb+ 3.0 style)
    bool EscapeSlash = true;         // double "\" in strings
    int QMaxTableRowsAsText = 10;    // larger top-level tables are skipped in text
    bool NullsAreEmpty = false;      // grid cells: nulls show as empty text
    bool NumberLocaleFormat = false; // grid cells: numbers in the user's locale format
};

// The current values. Out-of-range numbers are clamped when stored
// (precision to 1..32, rows to at least 0).
RenderSettings renderSettings();
void setRenderSettings(const RenderSettings &settings);

// Sets the values for the life of the object and restores the previous ones
// afterwards (tests, one-off renders).
class ScopedRenderSettings {
  public:
    explicit ScopedRenderSettings(const RenderSettings &settings) : saved_(renderSettings()) {
        setRenderSettings(settings);
    }
    ~ScopedRenderSettings() { setRenderSettings(saved_); }
    ScopedRenderSettings(const ScopedRenderSettings &) = delete;
    ScopedRenderSettings &operator=(const ScopedRenderSettings &) = delete;

  private:
    RenderSettings saved_;
};

// Keeps the renderer's settings (precision, postfix style, nulls, ...) in
// step with the settings store: loads them now and after every write or
// reload of the store.
void BindRenderSettings();

} // namespace tolvex
