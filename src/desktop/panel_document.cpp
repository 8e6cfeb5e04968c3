/*
 * Builds the control page as one string from a PageInputs value. render_control_page makes a Page
 * for a single call, and its render appends the head, any error notice, the cards and the polling
 * script to one shared buffer in document order. Whether the status code is "not paired" decides
 * which main card is drawn. Input text is escaped on its way into the buffer. Once loaded, the
 * script refreshes the status card from /status.json through the element ids and class names
 * written here, so markup, styles and script have to change together.
 */
#include "desktop/panel_document.hpp"

#include "desktop/app_urls.hpp"

namespace sorvendale {

namespace {

// The .s1 to .s5 rules colour the dot by the status code that status_card and the script put into
// the card's class; code 0 has no rule and keeps the muted dot. The styles are inline because the
// page is served with a policy whose default-src is 'none' and which allows inline styles but no
// stylesheet address.
constexpr std::string_view k_head = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sorvendale Bridge</title>
<style>
:root{color-scheme:light dark;--bg:#f6f7f8;--card:#fff;--text:#14191d;--muted:#5d6872;--line:#e2e6ea;--accent:#16a34a;--warn:#b45309;--bad:#b91c1c}
@media (prefers-color-scheme:dark){:root{--bg:#0f1418;--card:#171f25;--text:#e8edf1;--muted:#97a3ad;--line:#26313a;--accent:#22c55e;--warn:#f59e0b;--bad:#f87171}}
*{box-sizing:border-box}
html{background:var(--bg)}
body{margin:0;background:var(--bg);color:var(--text);font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;font-size:15px;line-height:1.5}
main{max-width:620px;margin:0 auto;padding:32px 16px}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:16px;margin:0 0 8px}
p{margin:0 0 12px}
p:last-child{margin-bottom:0}
a{color:inherit}
.muted{color:var(--muted)}
.card{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:20px;margin-top:16px}
.err{border-color:var(--bad);color:var(--bad)}
.state{display:flex;align-items:flex-start;gap:8px;font-weight:bold;margin:0}
.dot{flex:none;width:10px;height:10px;margin-top:6px;border-radius:50%;background:var(--muted)}
.s1 .dot,.s2 .dot,.s4 .dot{background:var(--warn)}
.s3 .dot{background:var(--accent)}
.s5 .dot{background:var(--bad)}
#detail{margin:4px 0 0}
#detail:empty{display:none}
label{display:block;font-weight:bold;margin:12px 0 4px}
input[type=text],select{display:block;width:100%;padding:10px;border:1px solid var(--line);border-radius:8px;background:var(--bg);color:var(--text);font:inherit}
input[type=text]:focus,select:focus{outline:2px solid var(--accent);outline-offset:-1px}
details{margin-top:12px}
summary{color:var(--muted);cursor:pointer}
button,.button{display:inline-block;padding:9px 16px;border:1px solid var(--line);border-radius:8px;background:var(--card);color:var(--text);font:inherit;text-decoration:none;white-space:nowrap;cursor:pointer}
.primary{background:var(--accent);border-color:var(--accent);color:#fff;font-weight:bold}
.actions{display:flex;flex-wrap:wrap;gap:8px}
form{margin:0}
.card form{margin-top:16px}
.card .row form{flex:none;margin-top:0}
code{background:var(--bg);border:1px solid var(--line);border-radius:6px;padding:1px 5px;font-size:14px;overflow-wrap:anywhere;word-break:break-all}
.warn{color:var(--warn)}
.row{display:flex;align-items:center;justify-content:space-between;gap:12px}
.row p{margin:0}
.submit{margin:16px 0 0}
.log{margin:16px 0 0}
</style>
</head>
<body>
<main>
<h1>Sorvendale Bridge</h1>
)";

// Goes unescaped into a single-quoted JavaScript string inside a double-quoted HTML attribute, so
// the wording has to stay free of apostrophes, double quotes and backslashes.
constexpr std::string_view k_unpair_confirm = "Unpair this computer? You can pair it again with a new code.";

// Good for one render only, since render moves the buffer out. It keeps a reference to the inputs,
// which therefore have to outlive it.
class Page {
public:
    // The hidden CSRF field is built once here because every form on the page repeats it.
    explicit Page(const PageInputs &in) : in_(in), csrf_field_(csrf_field(in.csrf)) {}

    std::string render() {
        out_ += k_head;
        const StatusSnapshot &s = in_.snapshot;
        out_ += "<p class=\"muted\">Version ";
        text(s.version);
        out_ += ". This page is served by the Bridge on this computer.</p>\n";
        // This text comes from the page address and not from the app's state, so it is gone as
        // soon as "/" is loaded without the field.
        if (!in_.error.empty()) {
            out_ += "<div class=\"card err\" role=\"alert\">";
            text(in_.error);
            out_ += "</div>\n";
        }
        status_card();
        // The script makes the same split when it decides whether to reload, so a further state
        // with its own main card would need a change in both places.
        if (s.code == status_code(AppStatus::NotPaired)) {
            pairing_card();
        } else {
            connection_card();
        }
        sign_in_card();
        script();
        out_ += "</main>\n</body>\n</html>\n";
        // The explicit move is needed because out_ is a member; a plain return would copy the
        // whole document.
        return std::move(out_);
    }

private:
    // Static, so the constructor can call it while the members are still being initialised.
    static std::string csrf_field(std::string_view token) {
        return "<input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(token) + "\">\n";
    }

    // The way for plain text into the buffer. Direct appends to out_ are for markup and for values
    // already escaped or known to be plain.
    void text(std::string_view value) { out_ += html_escape(value); }

    // Opens a form that posts to `action`, with the CSRF field already in it.
    void form(std::string_view action, std::string_view extra_attributes = {}) {
        // Both arguments go in as markup without escaping, so callers pass fixed text.
        // extra_attributes has to begin with its own space because it follows the closing quote
        // directly. The caller writes the closing form tag.
        out_ += "<form method=\"post\" action=\"";
        out_ += action;
        out_ += '"';
        out_ += extra_attributes;
        out_ += ">\n";
        out_ += csrf_field_;
    }

    void status_card() {
        const std::uint8_t code = in_.snapshot.code;
        // to_string widens the byte to a number, so code 3 gives "3" and the class "card s3";
        // appending the std::uint8_t itself would add the character with that value.
        const std::string code_text = std::to_string(code);
        out_ += "<div id=\"status\" class=\"card s" + code_text + "\">\n";
        out_ += "<p class=\"state\"><span class=\"dot\"></span><span id=\"state\">";
        text(status_label(code));
        out_ += "</span></p>\n<p id=\"detail\" class=\"muted\">";
        // An empty detail leaves the paragraph with nothing in it, which the #detail:empty rule
        // hides. Whitespace between the tags would defeat that rule, and leaving the element out
        // would break the script, which looks it up by id.
        text(in_.snapshot.detail);
        out_ += "</p>\n";
        // These are the same two states in which retry_action starts a run; in any other state the
        // post would do nothing.
        if (code == status_code(AppStatus::OtherBridgeRunning) || code == status_code(AppStatus::Failed)) {
            form("/retry");
            out_ += "<button type=\"submit\">Try again</button>\n</form>\n";
        }
        out_ += "</div>\n";
    }

    void pairing_card() {
        const std::string dashboard = dashboard_url(in_.server, "");
        out_ +=
            "<div class=\"card\">\n<h2>Pair this computer</h2>\n<p>Get a code in the dashboard: <a href=\"";
        text(dashboard + "/devices");
        out_ +=
            "\" target=\"_blank\" rel=\"noopener\">Devices</a>, then <em>Add a device</em>. "
            "Keep this computer on and connected to your phone: an Android phone through KDE Connect, or an "
            "iPhone through Messages on a Mac.</p>\n";
        // The field names code, name, driver and kdeconnect_device are the ones pair_action reads,
        // so renaming one here means renaming it there.
        form("/pair");
        out_ +=
            "<label for=\"code\">Pairing code</label>\n"
            "<input type=\"text\" id=\"code\" name=\"code\" placeholder=\"K7Q2-M9XD\" autocomplete=\"off\" "
            "required autofocus>\n"
            "<label for=\"name\">Name of this computer</label>\n"
            "<input type=\"text\" id=\"name\" name=\"name\" value=\"";
        // The name lands inside a double-quoted attribute, where an unescaped quote in it would
        // end the value early.
        text(in_.computer_name);
        out_ +=
            "\">\n"
            "<label for=\"driver\">Send texts through</label>\n"
            "<select id=\"driver\" name=\"driver\">\n";
        // Fixed literals, as driver_option_html needs, because it does not escape. "kdeconnect"
        // comes up selected although it is second in the list.
        for (std::string_view name : {"dry-run", "kdeconnect", "macos-messages"}) {
            out_ += driver_option_html(name);
            out_ += '\n';
        }
        out_ +=
            "</select>\n"
            "<details>\n<summary>More options</summary>\n"
            "<label for=\"kdeconnect_device\">KDE Connect device id (optional)</label>\n"
            "<input type=\"text\" id=\"kdeconnect_device\" name=\"kdeconnect_device\" "
            "placeholder=\"first phone KDE Connect can reach\">\n"
            "</details>\n"
            "<p class=\"submit\"><button type=\"submit\" class=\"primary\">Pair</button></p>\n"
            "</form>\n</div>\n";
    }

    void connection_card() {
        const StatusSnapshot &s = in_.snapshot;
        const std::string dashboard = dashboard_url(in_.server, "");
        // Trailing slashes go first so that a server URL written with one does not give "//mcp".
        std::string mcp(without_trailing_slashes(in_.server));
        mcp += "/mcp";
        out_ += "<div class=\"card\">\n<h2>Connect your AI apps</h2>\n<p>Add <code>";
        text(mcp);
        out_ +=
            "</code> as a custom connector (a remote MCP server) in each AI app. The app asks you to sign in "
            "to Sorvendale once.</p>\n"
            "<p class=\"muted\">Sorvendale keeps the texts your AI apps send, queues them for up to 24 hours "
            "while this computer or your phone is offline, and this Bridge delivers them. Approvals and "
            "history are in the dashboard.</p>\n"
            "<p class=\"actions\"><a class=\"button primary\" href=\"";
        text(dashboard + "/approvals");
        out_ += "\" target=\"_blank\" rel=\"noopener\">Open approvals</a><a class=\"button\" href=\"";
        text(dashboard);
        out_ += "\" target=\"_blank\" rel=\"noopener\">Open the dashboard</a></p>\n<p>Sending through: ";
        text(s.driver_name.value_or(""));
        // No driver status means the driver is ready; when there is one, its text is the warning
        // to show.
        if (!s.driver_status) {
            out_ += " (ready)";
        } else {
            out_ += " <span class=\"warn\">(";
            text(*s.driver_status);
            out_ += ")</span>";
        }
        out_ += "</p>\n</div>\n";
    }

    void sign_in_card() {
        const StatusSnapshot &s = in_.snapshot;
        out_ +=
            "<div class=\"card\">\n<div class=\"row\">\n<div>\n<h2>Start when I sign in</h2>\n"
            "<p class=\"muted\">Keeps the Bridge running in the background, with an icon in the tray.</p>\n"
            "</div>\n";
        form("/autostart");
        // The form sends the state to change to, not the present one: with autostart on it posts
        // "0" and the button reads "Turn off". form_action takes "1" as on.
        out_ += s.autostart ? "<input type=\"hidden\" name=\"on\" value=\"0\">\n"
                            : "<input type=\"hidden\" name=\"on\" value=\"1\">\n";
        out_ += s.autostart ? "<button type=\"submit\">Turn off</button>\n"
                            : "<button type=\"submit\">Turn on</button>\n";
        out_ += "</form>\n</div>\n";
        // With no log path the whole line is left out, not shown with an empty box.
        if (!s.log_path.empty()) {
            out_ += "<p class=\"muted log\">Log: <code>";
            text(s.log_path);
            out_ += "</code></p>\n";
        }
        if (s.code != status_code(AppStatus::NotPaired)) {
            // The browser turns each &#39; back into an apostrophe before the script is parsed,
            // giving return confirm('...'). Declining makes the handler return false, which stops
            // the post.
            std::string confirm = " onsubmit=\"return confirm(&#39;";
            confirm += k_unpair_confirm;
            confirm += "&#39;)\"";
            form("/unpair", confirm);
            out_ += "<button type=\"submit\">Unpair this computer</button>\n</form>\n";
        }
        out_ += "</div>\n";
    }

    // Polls the status document; a change across "not paired" reloads the page, since the main
    // card differs between the two.
    void script() {
        // Starting from the code this page was drawn with lets the first poll notice a change that
        // happened while the page was loading.
        out_ += "<script>\n(function () {\nvar last = ";
        out_ += std::to_string(in_.snapshot.code);
        // The leading semicolon ends the "var last = N" statement. Going from code 0 to 2 reloads
        // the page, while 2 to 3 only updates the status card in place. The next poll is scheduled
        // after the previous one has succeeded or failed, so polls do not overlap and a Bridge
        // that is briefly away does not end them. textContent keeps the detail from being read as
        // markup.
        out_ += R"(;
function poll() {
  fetch("/status.json", {cache: "no-store", credentials: "same-origin"})
    .then(function (r) { return r.json(); })
    .then(function (s) {
      if (typeof s.code !== "number") return;
      if ((s.code === 0) !== (last === 0)) { location.replace("/"); return; }
      document.getElementById("state").textContent = s.state;
      document.getElementById("detail").textContent = s.detail || "";
      document.getElementById("status").className = "card s" + s.code;
      last = s.code;
    })
    .catch(function () {})
    .then(function () { setTimeout(poll, 2000); });
}
setTimeout(poll, 2000);
})();
</script>
)";
    }

    // A reference, not a copy: valid only as long as the caller's PageInputs.
    const PageInputs &in_;
    const std::string csrf_field_;
    std::string out_;
};

}  // namespace

// Covers element text and attribute values in either kind of quote. Each input character is looked
// at once, so the "&" of an added reference is not escaped again: a<b&c becomes a&lt;b&amp;c.
// Other bytes pass through unchanged, which keeps UTF-8 sequences whole.
std::string html_escape(std::string_view text) {
    std::string out;
    // Enough when nothing needs escaping; otherwise the string grows past it.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The name serves as both the posted value and the visible label, so a caller with text from
// elsewhere has to escape it first.
std::string driver_option_html(std::string_view name) {
    std::string out = "<option value=\"";
    out += name;
    out += '"';
    if (name == "kdeconnect") out += " selected";
    out += '>';
    out += name;
    out += "</option>";
    return out;
}

// The temporary Page lives until the end of this statement, and the caller's inputs outlive it.
std::string render_control_page(const PageInputs &in) { return Page(in).render(); }

}  // namespace sorvendale
