#include "brisel_mux/serve/folder.hpp"

namespace brisel_mux::serve::folder {

std::string long_name(std::string_view folder) {
    return std::string(folder);
}

std::string folder_key(std::string_view folder) {
    const std::string text = long_name(folder);
    std::string key;
    key.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key += c;
    }
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

bool same_folder(std::string_view a, std::string_view b) {
    return folder_key(a) == folder_key(b);
}

std::string plain_folder(std::string folder) {
    const size_t last = folder.find_last_not_of('/');
    if (last == std::string::npos) return folder;
    folder.resize(last + 1);
    return folder;
}

bool apply(session::PaneRec& rec, const FolderReport& report) {
    bool changed = false;
    if (report.agent && report.foreground &&
        !(rec.agent_cwd && same_folder(*rec.agent_cwd, *report.foreground))) {
        rec.agent_cwd = report.foreground;
        changed = true;
    }
    if (rec.foreground_cwd != report.foreground) {
        rec.foreground_cwd = report.foreground;
        changed = true;
    }
    if (!rec.cwd_reported && report.shell && !(rec.cwd && same_folder(*rec.cwd, *report.shell))) {
        rec.cwd = report.shell;
        changed = true;
    }
    return changed;
}

bool Follow::take(base::MonoTime now, uint64_t new_key) {
    if (at) {
        const auto elapsed = now > *at ? now - *at : base::MonoTime::duration::zero();
        if (pending) {
            if (elapsed < GIVE_UP) return false;
            pending = false;
            key.reset();
        }
        if (elapsed < MIN_GAP || key == new_key) return false;
    }
    pending = true;
    at = now;
    key = new_key;
    return true;
}

bool Folders::take(uint64_t n, base::MonoTime now, uint64_t key) {
    std::lock_guard lock(mu_);
    return follows_[n].take(now, key);
}

void Folders::settled(uint64_t n) {
    std::lock_guard lock(mu_);
    if (auto it = follows_.find(n); it != follows_.end()) it->second.pending = false;
}

void Folders::forget(uint64_t n) {
    std::lock_guard lock(mu_);
    follows_.erase(n);
}

base::json::Json Folders::info() const {
    base::json::Json info = base::json::Json::object();
    info["asks"] = asks.load();
    info["reads"] = reads.load();
    return info;
}

}  // namespace brisel_mux::serve::folder
