#include "glint/text_system.hpp"

namespace glint {

std::shared_ptr<TextSystem> TextSystem::create(std::shared_ptr<PlatformTextSystem> platform,
                                               std::vector<Font> fallback_stack) {
    return std::shared_ptr<TextSystem>(
        new TextSystem(std::move(platform), std::move(fallback_stack)));
}

std::vector<Font> fallback_font_stack() {
    static constexpr const char* kFamilies[] = {
        ".QuayMono",    ".QuaySans", "Helvetica", "Segoe UI",    "Ubuntu",
        "Adwaita Sans", "Cantarell", "Noto Sans", "DejaVu Sans", "Arial",
    };
    std::vector<Font> stack;
    for (const char* family : kFamilies) {
        Font font;
        font.family = family;
        stack.push_back(std::move(font));
    }
    return stack;
}

}  // namespace glint
