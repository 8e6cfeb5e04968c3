// Reading the server's answer to a pairing request.

#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>

#include "client/pairing.hpp"
#include "util/http_reason.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

using Json = nlohmann::json;

// A character iterator that counts what the JSON reader has taken, for line and column.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    CountingIterator(const char *p, std::size_t *taken) : p_(p), taken_(taken) {}
    reference operator*() const { return *p_; }
    CountingIterator &operator++() {
        ++p_;
        ++*taken_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator &a, const CountingIterator &b) { return a.p_ == b.p_; }

private:
    const char *p_;
    std::size_t *taken_;
};

std::string at_position(std::string_view text, std::size_t taken) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < taken && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Strict reader of a PairResult: an object (unknown members skipped, a member twice is an
// error, "device_id" required) or an array of one or two texts.
class PairResultReader {
public:
    PairResultReader(std::string_view text, const std::size_t &taken) : text_(text), taken_(taken) {}

    PairResult result;
    std::string error;

    bool null() { return scalar("null", nullptr); }
    bool boolean(bool v) { return scalar(std::string("boolean `") + (v ? "true" : "false") + "`", nullptr); }
    bool number_integer(std::int64_t v) { return scalar("integer `" + std::to_string(v) + "`", nullptr); }
    bool number_unsigned(std::uint64_t v) { return scalar("integer `" + std::to_string(v) + "`", nullptr); }
    bool number_float(double, const std::string &raw) {
        return scalar("floating point `" + raw + "`", nullptr);
    }
    bool string(std::string &v) { return scalar("string " + debug_quote(v), &v); }
    bool binary(Json::binary_t &) { return scalar("bytes", nullptr); }

    bool start_object(std::size_t) { return container(Shape::object, "map"); }
    bool start_array(std::size_t) { return container(Shape::array, "sequence"); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(std::string &name) {
        if (depth_ != 1) return true;
        if (name == "device_id" || name == "account_id") {
            bool &seen = name == "device_id" ? seen_device_ : seen_account_;
            if (seen) return refuse("duplicate field `" + name + "`");
            seen = true;
            pending_ = name == "device_id" ? Field::device : Field::account;
        } else {
            pending_ = Field::skip;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
        // The reader quotes what it last read, which may hold invalid UTF-8.
        std::string message = utf8_lossy(e.what());
        const auto bracket = message.find("] ");
        error = bracket == std::string::npos ? message : message.substr(bracket + 2);
        return false;
    }

private:
    enum class Shape { none, object, array };
    enum class Field { skip, device, account };

    bool refuse(const std::string &message) {
        error = message + at_position(text_, taken_);
        return false;
    }

    // The field that a value at depth 1 fills, or nothing for a skipped member.
    Result<Field> next_field() {
        if (shape_ == Shape::object) return pending_;
        const std::size_t index = elements_++;
        if (index >= 2)
            return fail("invalid length " + std::to_string(index + 1) +
                        ", expected struct PairResult with 2 elements");
        return index == 0 ? Field::device : Field::account;
    }

    bool scalar(const std::string &what, std::string *text) {
        if (depth_ == 0) return refuse("invalid type: " + what + ", expected struct PairResult");
        if (depth_ > 1) return true;
        auto field = next_field();
        if (!field) return refuse(field.error());
        if (*field == Field::skip) return true;
        if (!text) return refuse("invalid type: " + what + ", expected a string");
        (*field == Field::device ? result.device_id : result.account_id) = std::move(*text);
        return true;
    }

    bool container(Shape shape, const char *what) {
        if (depth_ == 0) {
            shape_ = shape;
        } else if (depth_ == 1) {
            auto field = next_field();
            if (!field) return refuse(field.error());
            if (*field != Field::skip)
                return refuse(std::string("invalid type: ") + what + ", expected a string");
        }
        ++depth_;
        return true;
    }

    bool end() {
        if (--depth_ > 0) return true;
        if (shape_ == Shape::object && !seen_device_) return refuse("missing field `device_id`");
        if (shape_ == Shape::array && elements_ == 0)
            return refuse("invalid length 0, expected struct PairResult with 2 elements");
        return true;
    }

    std::string_view text_;
    const std::size_t &taken_;
    Shape shape_ = Shape::none;
    int depth_ = 0;
    Field pending_ = Field::skip;
    bool seen_device_ = false;
    bool seen_account_ = false;
    std::size_t elements_ = 0;
};

// The JSON reader would skip a byte order mark; the server's answer may not start with one.
bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

Result<PairResult> read_pair_result(std::string_view body) {
    if (starts_with_bom(body)) return fail("expected value at line 1 column 1");
    std::size_t taken = 0;
    PairResultReader reader(body, taken);
    const bool ok = Json::sax_parse(CountingIterator(body.data(), &taken),
                                    CountingIterator(body.data() + body.size(), &taken), &reader);
    if (!ok) return fail(reader.error);
    return std::move(reader.result);
}

// The server's own "message" when the body is an object holding a non-empty text there, else
// the status number and its reason phrase.
std::string failure_detail(int status, std::string_view body) {
    if (!starts_with_bom(body)) {
        const Json doc = Json::parse(body, nullptr, false);
        if (doc.is_object()) {
            auto it = doc.find("message");
            if (it != doc.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
                return it->get<std::string>();
        }
    }
    return std::string(trim(std::to_string(status) + " " + std::string(reason_phrase(status))));
}

}  // namespace

Result<PairResult> read_pair_answer(int status, std::string_view body) {
    if (status != 201) return fail("pairing failed: " + failure_detail(status, body));
    auto result = read_pair_result(body);
    if (!result) return fail("pairing failed: " + result.error());
    return result;
}

}  // namespace sorvendale
