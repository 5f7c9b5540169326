#include "brisel_mux/serve/verbs/params.hpp"

#include "brisel_mux/serve/readers.hpp"
#include "brisel_mux/serve/refusal.hpp"

namespace brisel_mux::serve::verbs::params {

const Json* member(const Json& params, std::string_view name) {
    if (!params.is_object()) return nullptr;
    auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> text(const Json& params, std::initializer_list<std::string_view> names) {
    for (auto name : names) {
        const Json* value = member(params, name);
        if (value && value->is_string()) return value->get<std::string>();
    }
    return std::nullopt;
}

base::Result<std::string, Failure> required_text(const Json& params,
                                                 std::initializer_list<std::string_view> names) {
    auto value = text(params, names);
    if (!value || value->empty()) {
        std::string first = names.size() ? std::string(*names.begin()) : std::string("value");
        return tl::make_unexpected(bad_params(first + " is missing"));
    }
    return std::move(*value);
}

std::optional<uint64_t> number(const Json& params, std::string_view name, uint64_t bound) {
    const Json* value = member(params, name);
    if (!value) return std::nullopt;
    uint64_t n = 0;
    if (value->is_number_unsigned()) {
        n = value->get<uint64_t>();
    } else if (value->is_number_integer()) {
        int64_t signed_value = value->get<int64_t>();
        if (signed_value < 0) return std::nullopt;
        n = uint64_t(signed_value);
    } else {
        return std::nullopt;
    }
    return std::min(n, bound);
}

std::optional<bool> flag(const Json& params, std::string_view name) {
    const Json* value = member(params, name);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

base::Result<std::optional<std::vector<std::string>>, Failure> text_list(const Json& params,
                                                                         std::string_view name) {
    const Json* value = member(params, name);
    if (!value || value->is_null()) return std::optional<std::vector<std::string>>();
    auto texts = readers::string_list(*value, name);
    if (!texts) return tl::make_unexpected(bad_params(texts.error().message));
    return std::optional<std::vector<std::string>>(std::move(*texts));
}

Failure bad_params(std::string message) {
    return Failure{std::string(code_word(RefusalCode::BadParams)), std::move(message)};
}

Failure not_found(std::string_view kind, std::string_view id) {
    return failure_of(Refusal::not_found(kind, id));
}

Failure failure_of(const Refusal& refusal) {
    return Failure{std::string(refusal.code_word()), refusal.message};
}

Json or_null(std::optional<Json> value) {
    return value ? std::move(*value) : Json(nullptr);
}

}  // namespace brisel_mux::serve::verbs::params
