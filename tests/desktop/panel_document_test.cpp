/*
 * Checks the control page as text: it is rendered from a set of inputs and searched for exact
 * pieces of HTML, CSS and script, with no server or browser. One helper gives the inputs for a
 * state code and tests change single fields of them, while others cut out forms or CSS rules so
 * that a match counts only in the right place. State codes run from 0, not paired, to 5, stopped
 * with an error, and decide which cards and forms appear. Escaping and the driver options are also
 * tested on their own.
 */
#include "desktop/panel_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorvendale;

namespace {

// Repeats the token that inputs() puts in csrf; the two must be changed together.
constexpr std::string_view k_csrf_input =
    R"(<input type="hidden" name="csrf" value="0123456789abcdef0123456789abcdef">)";
constexpr std::string_view k_unpair_confirm = "Unpair this computer? You can pair it again with a new code.";

// Leaves driver_status and error at their defaults, which render as a ready driver and no error
// card.
PageInputs inputs(std::uint8_t code) {
    PageInputs in;
    in.snapshot.code = code;
    in.snapshot.detail = "Some detail.";
    in.snapshot.driver_name = "kdeconnect";
    in.snapshot.log_path = "/home/u/.config/sorvendale/bridge.log";
    in.csrf = "0123456789abcdef0123456789abcdef";
    // This address ends in a slash, yet the links are expected with a single one before
    // "app/devices" and "mcp", so the renderer has to join the parts without doubling it.
    in.server = "https://sorvendale.com/";
    in.computer_name = "desk";
    return in;
}

bool has(const std::string &page, std::string_view part) { return page.find(part) != std::string::npos; }

// The text of every form, from "<form" to its "</form>".
std::vector<std::string> forms(const std::string &page) {
    std::vector<std::string> out;
    // The search goes on one character after each hit. Closing tags aren't matched, since their
    // slash comes before the word "form".
    for (std::size_t at = page.find("<form"); at != std::string::npos; at = page.find("<form", at + 1)) {
        const std::size_t end = page.find("</form>", at);
        out.push_back(page.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

// The CSS rule that names `selector`.
std::string css_rule(const std::string &page, std::string_view selector) {
    const std::size_t at = page.find(selector);
    if (at == std::string::npos) return "";
    // Stops before the first closing brace, so a selector in a list shared with others still gives
    // the rule's declarations, and for the dark scheme only the inner :root rule is cut out.
    return page.substr(at, page.find('}', at) - at);
}

}  // namespace

// Both quote signs become numeric entities, an ampersand is escaped even when it already begins an
// entity, and the bytes of UTF-8 characters pass through unchanged.
TEST(HtmlEscape, Table) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a & b", "a &amp; b"},
        {"<b>", "&lt;b&gt;"},
        {"\"quoted\"", "&#34;quoted&#34;"},
        {"it's", "it&#39;s"},
        {"&amp;", "&amp;amp;"},
        {"caf\xC3\xA9 \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"},
        {"\"><script>", "&#34;&gt;&lt;script&gt;"},
    };
    for (const auto &c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(DriverOption, KdeconnectIsSelected) {
    EXPECT_EQ(driver_option_html("kdeconnect"), R"(<option value="kdeconnect" selected>kdeconnect</option>)");
    EXPECT_EQ(driver_option_html("dry-run"), R"(<option value="dry-run">dry-run</option>)");
    EXPECT_EQ(driver_option_html("macos-messages"),
              R"(<option value="macos-messages">macos-messages</option>)");
}

// Comparing has() with a flag checks absence as well as presence: the pairing form appears only
// for code 0, the AI apps and unpair parts only for the other codes, and "Try again" only for 4
// and 5.
TEST(ControlPage, CardsAndFormsByCode) {
    const struct {
        std::uint8_t code;
        std::string_view label;
        std::string_view dot;  // the colour variable of the dot
        bool try_again;
        bool pairing;
    } cases[] = {
        {0, "Not paired yet", "muted", false, true},
        {1, "Starting\xE2\x80\xA6", "warn", false, false},
        {2, "Connecting to Sorvendale\xE2\x80\xA6", "warn", false, false},
        {3, "Connected", "accent", false, false},
        {4, "Another Bridge is running on this computer", "warn", true, false},
        {5, "Stopped with an error", "bad", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.code));
        const std::string page = render_control_page(inputs(c.code));
        const std::string n = std::to_string(c.code);
        EXPECT_TRUE(has(page, "<div id=\"status\" class=\"card s" + n + "\">"));
        EXPECT_TRUE(has(page, "<span id=\"state\">" + std::string(c.label) + "</span>"));
        EXPECT_TRUE(has(page, "<p id=\"detail\" class=\"muted\">Some detail.</p>"));
        EXPECT_TRUE(has(page, "var last = " + n + ";"));
        // Code 0 takes the colour of the plain dot rule, and the other codes have rules of their
        // own. The search finds the first ".dot{" in the page, so the plain rule has to stand
        // before those.
        const std::string dot_rule =
            c.code == 0 ? css_rule(page, ".dot{") : css_rule(page, ".s" + n + " .dot");
        EXPECT_TRUE(has(dot_rule, "background:var(--" + std::string(c.dot) + ")")) << dot_rule;

        EXPECT_EQ(has(page, R"(action="/retry")"), c.try_again);
        EXPECT_EQ(has(page, ">Try again</button>"), c.try_again);

        EXPECT_EQ(has(page, "<h2>Pair this computer</h2>"), c.pairing);
        EXPECT_EQ(has(page, R"(action="/pair")"), c.pairing);
        EXPECT_EQ(has(page, R"(<input type="text" id="code" name="code" placeholder="K7Q2-M9XD")"),
                  c.pairing);
        EXPECT_EQ(has(page, R"(href="https://sorvendale.com/app/devices")"), c.pairing);
        EXPECT_EQ(has(page, "<h2>Connect your AI apps</h2>"), !c.pairing);
        EXPECT_EQ(has(page, "<code>https://sorvendale.com/mcp</code>"), !c.pairing);
        EXPECT_EQ(has(page, R"(href="https://sorvendale.com/app/approvals")"), !c.pairing);
        EXPECT_EQ(has(page, "Sending through: kdeconnect (ready)"), !c.pairing);

        EXPECT_EQ(has(page, R"(action="/unpair")"), !c.pairing);
        EXPECT_EQ(has(page, k_unpair_confirm), !c.pairing);
        EXPECT_EQ(has(page, ">Unpair this computer</button>"), !c.pairing);

        EXPECT_TRUE(has(page, R"(action="/autostart")"));
        EXPECT_TRUE(has(page, "Log: <code>/home/u/.config/sorvendale/bridge.log</code>"));
        EXPECT_FALSE(has(page, "card err"));
    }
}

TEST(ControlPage, EveryFormCarriesTheCsrfField) {
    for (std::uint8_t code = 0; code <= 5; ++code) {
        const std::vector<std::string> all = forms(render_control_page(inputs(code)));
        // pair + autostart, or autostart + unpair, plus retry for 4 and 5
        EXPECT_EQ(all.size(), code >= 4 ? 3u : 2u) << int(code);
        for (const std::string &form : all) {
            EXPECT_TRUE(has(form, R"(method="post")")) << form;
            EXPECT_TRUE(has(form, k_csrf_input)) << form;
        }
    }
}

// The hidden field carries the wanted setting, the opposite of the present one: when on, it is 0
// beside "Turn off"; when off, it is 1 beside "Turn on".
TEST(ControlPage, AutostartButtonFollowsTheSetting) {
    PageInputs in = inputs(3);
    in.snapshot.autostart = true;
    std::string page = render_control_page(in);
    EXPECT_TRUE(has(
        page, "<input type=\"hidden\" name=\"on\" value=\"0\">\n<button type=\"submit\">Turn off</button>"));
    EXPECT_FALSE(has(page, "Turn on"));
    in.snapshot.autostart = false;
    page = render_control_page(in);
    EXPECT_TRUE(has(
        page, "<input type=\"hidden\" name=\"on\" value=\"1\">\n<button type=\"submit\">Turn on</button>"));
    EXPECT_FALSE(has(page, "Turn off"));
}

TEST(ControlPage, HostileValuesAreEscaped) {
    // Holds all five characters that get escaped and ends in a ready-made entity, whose ampersand
    // has to be escaped once more.
    const std::string hostile = "x\"'><script>alert(1)</script>&amp;";
    const std::string escaped = "x&#34;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;";
    // Two codes are needed, because the name field is shown only for 0 and the driver status only
    // for the others.
    for (std::uint8_t code : {0, 5}) {
        PageInputs in = inputs(code);
        in.computer_name = hostile;
        in.snapshot.detail = hostile;
        in.snapshot.log_path = hostile;
        in.snapshot.driver_status = hostile;
        in.error = hostile;
        const std::string page = render_control_page(in);
        // Looks for the injected call and not for a bare script tag, since the page has a script
        // of its own.
        EXPECT_FALSE(has(page, "<script>alert")) << int(code);
        EXPECT_TRUE(has(page, "<div class=\"card err\" role=\"alert\">" + escaped + "</div>"));
        EXPECT_TRUE(has(page, "<p id=\"detail\" class=\"muted\">" + escaped + "</p>"));
        EXPECT_TRUE(has(page, "Log: <code>" + escaped + "</code>"));
        if (code == 0) {
            EXPECT_TRUE(has(page, "name=\"name\" value=\"" + escaped + "\">"));
        } else {
            EXPECT_TRUE(
                has(page, "Sending through: kdeconnect <span class=\"warn\">(" + escaped + ")</span>"));
        }
    }
}

TEST(ControlPage, OptionalPartsStayOut) {
    PageInputs in = inputs(2);
    in.snapshot.driver_name.reset();
    in.snapshot.log_path.clear();
    in.snapshot.version = "0.4.2";
    const std::string page = render_control_page(in);
    EXPECT_TRUE(has(page, "Version 0.4.2. This page is served by the Bridge on this computer."));
    // Two spaces are expected: the name between them is empty, and the line is shown all the same.
    EXPECT_TRUE(has(page, "Sending through:  (ready)"));
    EXPECT_FALSE(has(page, "Log:"));
}

TEST(ControlPage, PairingFormOffersTheThreeDrivers) {
    const std::string page = render_control_page(inputs(0));
    EXPECT_TRUE(has(page,
                    "<select id=\"driver\" name=\"driver\">\n"
                    "<option value=\"dry-run\">dry-run</option>\n"
                    "<option value=\"kdeconnect\" selected>kdeconnect</option>\n"
                    "<option value=\"macos-messages\">macos-messages</option>\n"
                    "</select>"));
    EXPECT_TRUE(has(page, "<summary>More options</summary>"));
    EXPECT_TRUE(has(page, R"(name="kdeconnect_device" placeholder="first phone KDE Connect can reach")"));
    EXPECT_TRUE(has(page, R"(name="name" value="desk")"));
}

TEST(ControlPage, SchemeColours) {
    const std::string page = render_control_page(inputs(3));
    // The first ":root{" in the page is taken, so the light values have to come before the dark
    // media query, which contains the same text.
    const std::string light = css_rule(page, ":root{");
    const std::string dark = css_rule(page, "@media (prefers-color-scheme:dark){:root{");
    const struct {
        std::string_view var, light, dark;
    } colours[] = {
        {"bg", "#f6f7f8", "#0f1418"},    {"card", "#fff", "#171f25"},    {"text", "#14191d", "#e8edf1"},
        {"muted", "#5d6872", "#97a3ad"}, {"line", "#e2e6ea", "#26313a"}, {"accent", "#16a34a", "#22c55e"},
        {"warn", "#b45309", "#f59e0b"},  {"bad", "#b91c1c", "#f87171"},
    };
    for (const auto &c : colours) {
        const std::string name = "--" + std::string(c.var) + ":";
        EXPECT_TRUE(has(light, name + std::string(c.light))) << c.var;
        EXPECT_TRUE(has(dark, name + std::string(c.dark))) << c.var;
    }
}
