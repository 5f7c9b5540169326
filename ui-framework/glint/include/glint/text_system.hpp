// The App's text system, in the least form start-up needs: made once over
// the platform's text system with the fallback font stack, which it owns.
// Shaping, layout and rasterising are the text module's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glint {

class PlatformTextSystem;

enum class FontStyle : uint8_t { Normal, Italic, Oblique };

struct FontFeature {
    std::string tag;
    uint32_t value = 0;
    friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

struct Font {
    std::string family;
    float weight = 400.0f;
    FontStyle style = FontStyle::Normal;
    std::vector<FontFeature> features;
    std::optional<std::vector<std::string>> fallbacks;
    friend bool operator==(const Font&, const Font&) = default;
};

class TextSystem {
public:
    // The one factory start-up goes through.
    static std::shared_ptr<TextSystem> create(std::shared_ptr<PlatformTextSystem> platform,
                                              std::vector<Font> fallback_stack);

    const std::shared_ptr<PlatformTextSystem>& platform_text_system() const { return platform_; }
    const std::vector<Font>& fallback_stack() const { return fallback_stack_; }

private:
    TextSystem(std::shared_ptr<PlatformTextSystem> platform, std::vector<Font> fallback_stack)
        : platform_(std::move(platform)), fallback_stack_(std::move(fallback_stack)) {}

    std::shared_ptr<PlatformTextSystem> platform_;
    std::vector<Font> fallback_stack_;
};

// The ten fonts the App's text system falls back on, in order.
std::vector<Font> fallback_font_stack();

}  // namespace glint
