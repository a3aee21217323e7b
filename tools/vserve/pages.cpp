// The built-in pages.  Book text reaches them escaped; the script builds
// its results with textContent only.
#include "pages.h"

#include "text.h"

namespace vserve {

namespace {

std::string head(const std::string &title) {
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n"
           "<title>" + html_escape(title) + "</title>\n"
           "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
           "<script src=\"/static/app.js\" defer></script>\n</head>\n";
}

const char *const methods[][2] = {
    {"lookup", "look up"}, {"prefix", "starts with"}, {"exact", "exact"}, {"endword", "ends with"}, {"keyword", "keywords"},
};

}  // namespace

std::string page_search(const std::string &words, const std::string &method,
                        const std::string &listing, bool fulltext) {
    std::string page = head(words.empty() ? "vserve" : words + " - vserve");
    page += "<body>\n<header><form id=\"search\" action=\"/\" method=\"get\" role=\"search\">\n"
            "<input id=\"q\" name=\"q\" type=\"search\" autofocus autocomplete=\"off\" "
            "maxlength=\"255\" placeholder=\"Look up a word\" value=\"" + html_escape(words) + "\">\n"
            "<select id=\"m\" name=\"m\">\n";
    for (const auto &m : methods) {
        page += std::string("<option value=\"") + m[0] + "\"" + (method == m[0] ? " selected" : "") + ">" +
                m[1] + "</option>\n";
    }
    if (fulltext)
        page += std::string("<option value=\"fulltext\"") + (method == "fulltext" ? " selected" : "") +
                ">full text</option>\n";
    page += "</select>\n<button type=\"submit\">Search</button>\n</form></header>\n"
            "<main id=\"results\" aria-live=\"polite\">\n" + listing + "</main>\n</body>\n</html>\n";
    return page;
}

std::string page_entry(const std::string &title, const std::string &html, int book, int subbook,
                       bool menu, bool copyright, const std::string &back) {
    std::string page = head(title);
    std::string ids = "b=" + std::to_string(book) + "&amp;s=" + std::to_string(subbook);
    page += "<body>\n<header><nav><a id=\"back\" href=\"" + html_escape(back) + "\">&#x2190; results</a>";
    page += " <span class=\"title\">" + html_escape(title) + "</span>";
    if (menu) page += " <a href=\"/menu?" + ids + "\">menu</a>";
    if (copyright) page += " <a href=\"/copyright?" + ids + "\">copyright</a>";
    page += "</nav></header>\n<main><article class=\"entry\">\n" + html + "\n</article></main>\n</body>\n</html>\n";
    return page;
}

const std::string &style_css() {
    static const std::string css = R"css(:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #fdfdfb; --muted: #6b6b70; --link: #0b57d0; --rule: #d8d8d8; }
@media (prefers-color-scheme: dark) { :root { --fg: #e6e6e6; --bg: #17181a; --muted: #9a9aa0; --link: #8ab4f8; --rule: #3a3a3c; } img.gaiji { filter: invert(1); } }
body { margin: 0 auto; max-width: 48rem; padding: 0 1rem 3rem; font: 1.05rem/1.7 system-ui, "Noto Sans CJK JP", "Hiragino Sans", sans-serif; color: var(--fg); background: var(--bg); }
header { position: sticky; top: 0; background: var(--bg); padding: .8rem 0; border-bottom: 1px solid var(--rule); }
form { display: flex; gap: .5rem; }
input[type=search] { flex: 1; font-size: 1.1rem; padding: .4rem .6rem; }
select, button { font-size: 1rem; }
a { color: var(--link); text-decoration: none; }
a:hover { text-decoration: underline; }
h2 { font-size: 1rem; margin: 1.2rem 0 .3rem; color: var(--muted); font-weight: 600; }
h2 .book { font-weight: normal; }
ol { margin: 0; padding-left: 1.6rem; }
.none { color: var(--muted); }
.preview { font-size: .92rem; }
.reason { font-size: .8rem; color: var(--muted); }
nav .title { color: var(--muted); margin: 0 .6rem; }
article.entry { margin-top: 1rem; white-space: normal; }
img.gaiji { height: 1em; vertical-align: -0.12em; }
.keyword { font-weight: 600; }
audio.sound { height: 2rem; max-width: 16rem; vertical-align: middle; }
img.picture { max-width: 100%; vertical-align: middle; }
.ref { }
)css";
    return css;
}

const std::string &app_js() {
    static const std::string js = R"js('use strict';
(function () {
  const form = document.getElementById('search');
  if (form) {
    const q = document.getElementById('q');
    const m = document.getElementById('m');
    const results = document.getElementById('results');
    let timer = 0, serial = 0;
    const show = (data, asked) => {
      if (asked !== serial) return;
      results.textContent = '';
      if (data.results.length === 0 && q.value.trim() !== '') {
        const p = document.createElement('p');
        p.className = 'none';
        p.textContent = 'No entries found.';
        results.appendChild(p);
      }
      for (const group of data.results) {
        const section = document.createElement('section');
        section.className = 'subbook';
        const h2 = document.createElement('h2');
        h2.textContent = group.title + ' ';
        const book = document.createElement('span');
        book.className = 'book';
        book.textContent = group.book_name;
        h2.appendChild(book);
        section.appendChild(h2);
        const ol = document.createElement('ol');
        for (const hit of group.hits) {
          const li = document.createElement('li');
          const a = document.createElement('a');
          a.href = '/entry?' + new URLSearchParams({ b: group.book, s: group.subbook, p: hit.position, q: q.value, m: m.value });
          a.textContent = hit.heading;
          li.appendChild(a);
          for (const [field, name] of [['preview', 'preview'], ['reason', 'reason']]) {
            if (!hit[field]) continue;
            const div = document.createElement('div');
            div.className = name;
            div.textContent = hit[field];
            li.appendChild(div);
          }
          ol.appendChild(li);
        }
        section.appendChild(ol);
        results.appendChild(section);
      }
    };
    const search = () => {
      const asked = ++serial;
      const params = new URLSearchParams({ q: q.value.trim(), m: m.value });
      history.replaceState(null, '', '/?' + params);
      if (q.value.trim() === '') { results.textContent = ''; return; }
      fetch('/api/search?' + params).then(r => r.ok ? r.json() : { results: [] }).then(d => show(d, asked)).catch(() => {});
    };
    q.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(search, 150); });
    m.addEventListener('change', search);
    form.addEventListener('submit', e => { e.preventDefault(); clearTimeout(timer); search(); });
  }
})();
)js";
    return js;
}

}  // namespace vserve
