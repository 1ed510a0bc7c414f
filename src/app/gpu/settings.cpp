#include "app/gpu/settings.hpp"

#include "platform/whole_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace tvl::app {
namespace {

using Json = nlohmann::json;

// Takes the `gpu` value out of a settings document as the JSON reader walks it, and refuses every
// document that does not fill the record: the object form {"gpu": "..."} (other members skipped) or
// the array form ["..."] holding the record's one field.
class SettingsReader final : public nlohmann::json_sax<Json> {
public:
    // The value read; empty when the document had none.
    const std::optional<std::string>& gpu() const { return gpu_; }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }

    bool start_object(std::size_t) override { return open(Form::Object); }
    bool start_array(std::size_t) override { return open(Form::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ == 1 && name == "gpu") {
            if (gpu_key_seen_) {
                return false;
            }
            gpu_key_seen_ = true;
            next_value_is_gpu_ = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Form { Object, Array };

    // A value begins at the current depth: a string (with its text), another scalar, or a container.
    // False when the record cannot take it.
    bool begin_value(const std::string* text, std::optional<Form> container) {
        if (depth_ == 0) {
            form_ = container;
            return container.has_value();
        }
        if (depth_ > 1) {
            return true;
        }
        if (form_ == Form::Array) {
            if (array_elements_++ > 0) {
                return false;
            }
        } else if (!next_value_is_gpu_) {
            return true;
        }
        next_value_is_gpu_ = false;
        if (!text) {
            return false;
        }
        gpu_ = *text;
        return true;
    }

    bool scalar(const std::string* text) { return begin_value(text, std::nullopt); }

    bool open(Form form) {
        if (!begin_value(nullptr, form)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    std::optional<Form> form_;
    std::size_t depth_ = 0;
    std::size_t array_elements_ = 0;
    bool gpu_key_seen_ = false;
    bool next_value_is_gpu_ = false;
    std::optional<std::string> gpu_;
};

constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::string settings_choice(std::string_view bytes) {
    // The JSON reader would skip a byte-order mark; the settings format has none.
    if (bytes.starts_with(UTF8_BYTE_ORDER_MARK)) {
        return Settings{}.gpu;
    }
    SettingsReader reader;
    if (Json::sax_parse(bytes.begin(), bytes.end(), &reader) && reader.gpu()) {
        return *reader.gpu();
    }
    return Settings{}.gpu;
}

std::string load_settings(const std::filesystem::path& file) {
    const std::optional<std::string> bytes = platform::read_whole_file(file);
    return bytes ? settings_choice(*bytes) : Settings{}.gpu;
}

std::string encode_settings(const Settings& settings) {
    const std::string value = Json(settings.gpu).dump(-1, ' ', false, Json::error_handler_t::replace);
    return fmt::format("{{\n  \"gpu\": {}\n}}", value);
}

std::error_code save_settings(const std::filesystem::path& file, const Settings& settings) {
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            return error;
        }
    }
    return platform::write_whole_file(file, encode_settings(settings));
}

}  // namespace tvl::app
