#include "brisel_mux/serve/checkout/probe.hpp"

#include <cstdlib>

namespace brisel_mux::serve::checkout {

std::string_view miss_name(Miss miss) {
    switch (miss) {
        case Miss::Late:
            return "Late";
        case Miss::StillHangs:
            return "StillHangs";
        case Miss::Lost:
            return "Lost";
    }
    return "Lost";
}

const std::shared_ptr<FolderGate>& folder_gate() {
    static const std::shared_ptr<FolderGate> gate = FolderGate::make();
    return gate;
}

Verdict probe_folder(FolderGate& gate, const std::filesystem::path& path,
                     const std::function<Verdict(const std::filesystem::path&)>& question) {
    auto answer = gate.ask(path, [question, path] { return question(path); });
    if (const Verdict* v = std::get_if<Verdict>(&answer)) return *v;
    return Verdict::Unknown;
}

Verdict probe_folder(const std::filesystem::path& path) {
    return probe_folder(*folder_gate(), path);
}

std::optional<std::string> usable_folder(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& fallback,
                                         const Probe& probe) {
    if (!path.is_absolute() || probe(path) != Verdict::NoFolder) return std::nullopt;
    for (auto up = path.parent_path(); up.has_relative_path(); up = up.parent_path()) {
        // The root has no parent of its own and is never picked.
        if (probe(up) == Verdict::Folder) return up.string();
    }
    if (fallback && probe(*fallback) == Verdict::Folder) return fallback->string();
    return std::nullopt;
}

std::optional<std::string> usable_folder(const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& fallback) {
    return usable_folder(path, fallback,
                         [](const std::filesystem::path& p) { return probe_folder(p); });
}

std::optional<std::filesystem::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home);
}

}  // namespace brisel_mux::serve::checkout
