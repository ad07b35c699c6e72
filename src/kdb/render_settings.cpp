/*
 * Holds the process-wide render settings in one atomic 64-bit word. setRenderSettings packs a
 * RenderSettings into it and renderSettings unpacks a fresh copy, so a reader on any thread sees
 * one whole store and never a mix of two. BindRenderSettings reloads the word from the settings
 * store now, and again on each write or reload that the store announces.
 */
#include "kdb/render_settings.h"

#include "base/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace tolvex {
namespace {

// All six values packed in one word: bits 0..7 precision, bits 8..11 the
// flags, bits 32..63 the row limit. One atomic word keeps every snapshot
// consistent without a lock.
enum : uint64_t { FPostfix = 1u << 8, FEscape = 1u << 9, FNullsEmpty = 1u << 10, FLocale = 1u << 11 };

uint64_t pack(const RenderSettings &s) {
    // Precision is clamped to 1..32 so it always fits the low byte: 40 is stored as 32, and 0 as
    // 1.
    uint64_t w = uint64_t(std::clamp(s.QFloatPrecision, 1, 32));
    if (s.PostfixInts) w |= FPostfix;
    if (s.EscapeSlash) w |= FEscape;
    if (s.NullsAreEmpty) w |= FNullsEmpty;
    if (s.NumberLocaleFormat) w |= FLocale;
    // A negative row limit becomes 0 before it takes the high 32 bits.
    w |= uint64_t(uint32_t(std::max(s.QMaxTableRowsAsText, 0))) << 32;
    return w;
}

RenderSettings unpack(uint64_t w) {
    RenderSettings s;
    s.QFloatPrecision = int(w & 0xFF);
    s.PostfixInts = w & FPostfix;
    s.EscapeSlash = w & FEscape;
    s.NullsAreEmpty = w & FNullsEmpty;
    s.NumberLocaleFormat = w & FLocale;
    s.QMaxTableRowsAsText = int(uint32_t(w >> 32));
    return s;
}

std::atomic<uint64_t> &word() {
    // Set once, on first use, from RenderSettings' defaults (precision 7, 10 rows).
    static std::atomic<uint64_t> w{pack(RenderSettings{})};
    return w;
}

} // namespace

RenderSettings renderSettings() {
    return unpack(word().load(std::memory_order_relaxed));
}

void setRenderSettings(const RenderSettings &settings) {
    word().store(pack(settings), std::memory_order_relaxed);
}

namespace {
// Any key missing from the store arrives as whatever GetSettingInt returns; pack still clamps
// precision and rows.
void loadRenderSettingsFromStore() {
    RenderSettings r;
    r.QFloatPrecision = GetSettingInt(key::QFloatPrecision);
    r.PostfixInts = GetSettingInt(key::PostfixInts) != 0;
    r.EscapeSlash = GetSettingInt(key::EscapeSlash) != 0;
    r.QMaxTableRowsAsText = GetSettingInt(key::QMaxTableRowsAsText);
    r.NullsAreEmpty = GetSettingInt(key::NullsAreEmpty) != 0;
    r.NumberLocaleFormat = GetSettingInt(key::NumberLocaleFormat) != 0;
    setRenderSettings(r);
}
} // namespace

void BindRenderSettings() {
    // Connects to the store's notifier only on the first call; later calls only reload.
    static bool bound = false;
    if (!bound) {
        bound = true;
        QObject::connect(settings::notifier(), &settings::Notifier::written,
                         [](const QString &) { loadRenderSettingsFromStore(); });
        QObject::connect(settings::notifier(), &settings::Notifier::reloaded,
                         [] { loadRenderSettingsFromStore(); });
    }
    loadRenderSettingsFromStore();
}

} // namespace tolvex
