// The built-in pages.  Book text reaches them escaped; the script builds
// its results with textContent only.
#include "pages.h"

#include "text.h"

namespace vserve {

namespace {

// Builds the HTML pages of a dictionary server, plus the one style sheet and the one script they
// share. Each page function starts from the same head, appends its body to a string and returns
// it, holding no state between calls. The style sheet and script are fixed strings handed out by
// reference. Markup, CSS and script are tied together by element ids and class names, so a rename
// in one must be made in the others. The search page and entry page are complete without the
// script, which then takes over searching, paging and opening entries in place.
std::string head(const std::string &title) {
    // The text stops after the closing head tag, so each caller must open the body itself. The
    // script tag needs defer: the script looks up its elements by id as soon as it runs, and
    // without defer it would run before the body was parsed and find none of them. The charset
    // line comes early because the pages carry Japanese text. The title is escaped here, so
    // callers pass it as plain text.
    return "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n"
           "<title>" + html_escape(title) + "</title>\n"
           "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
           "<script src=\"/static/app.js\" defer></script>\n</head>\n";
}

// Each pair is the value sent as the m parameter, then the label shown. The first pair also serves
// as the default, because a browser shows the first option when none is marked selected. Both
// halves are written into the page unescaped, so they must stay free of markup characters. The
// reading view's script sends m=lookup by name, so that value cannot be renamed here alone. Full
// text is left out because it depends on a flag.
const char *const methods[][2] = {
    {"lookup", "look up"}, {"prefix", "starts with"}, {"exact", "exact"}, {"endword", "ends with"}, {"keyword", "keywords"},
};

}  // namespace

// Takes words as plain text and escapes it, but inserts listing and book_options exactly as given,
// so the caller must pass finished markup with its text already escaped. An empty listing is fine:
// the script creates the result list when the first search returns. A method that matches no
// option is not an error; the browser then falls back to the first one.
std::string page_search(const std::string &words, const std::string &method,
                        const std::string &listing, bool fulltext, const std::string &book_options) {
    // A search for "neko" gives the title "neko - vserve"; an empty search gives plain "vserve",
    // with no dangling dash.
    std::string page = head(words.empty() ? "vserve" : words + " - vserve");
    // The form works as a plain GET to / with q, m and in, and the script reads the same controls
    // through their ids, so id and name both matter. The words sit inside a double-quoted
    // attribute and must be escaped, or a quote typed by the user would end the value early. The
    // labels are hidden by a style class rather than removed, which keeps them available to screen
    // readers.
    page += "<body class=\"search\">\n<header><form id=\"search\" action=\"/\" method=\"get\" role=\"search\">\n"
            "<label class=\"hidden\" for=\"q\">Word</label>"
            "<input id=\"q\" name=\"q\" type=\"search\" autofocus autocomplete=\"off\" aria-controls=\"hits\" "
            "aria-keyshortcuts=\"/\" maxlength=\"255\" placeholder=\"Look up a word  ( / )\" value=\"" + html_escape(words) + "\">\n"
            "<label class=\"hidden\" for=\"m\">Method</label><select id=\"m\" name=\"m\">\n";
    // Taking each row by reference keeps it an array of two pointers, so m[0] and m[1] can be used
    // directly.
    for (const auto &m : methods) {
        // The leading std::string is needed because two C strings cannot be joined with +. The
        // comparison is by content, since method is a std::string. With method "exact", only the
        // third option gets selected, so the page shows the method that produced its listing.
        page += std::string("<option value=\"") + m[0] + "\"" + (method == m[0] ? " selected" : "") + ">" +
                m[1] + "</option>\n";
    }
    // Offered only when the caller says full text search is available. If method is "fulltext" but
    // the flag is false, no option is selected and the box shows "look up".
    if (fulltext)
        page += std::string("<option value=\"fulltext\"") + (method == "fulltext" ? " selected" : "") +
                ">full text</option>\n";
    // The placement matters to the script. It inserts a new list or its "more" button before the
    // recent section, which works only while that section is a direct child of the results
    // element. It also takes the parent of the entry panel as the layout to open, so the panel
    // must stay directly inside that div. If the listing has an element with the id "more", the
    // script removes that element's parent, so it needs a wrapper of its own. A book option with
    // an empty value leaves "in" out of the script's addresses.
    page += "</select>\n<label class=\"hidden\" for=\"in\">Book</label><select id=\"in\" name=\"in\">\n" + book_options +
            "</select>\n<button type=\"submit\">Search</button>\n</form>"
            "<nav class=\"links\"><a href=\"/read\">reading view</a></nav></header>\n"
            "<div class=\"layout\"><main id=\"results\">\n"
            "<p id=\"status\" class=\"status\" role=\"status\" aria-live=\"polite\"></p>\n" + listing +
            "<section id=\"recent\" class=\"recent\" hidden aria-label=\"Search history\"></section>\n"
            "</main>\n<aside id=\"entry\" class=\"panel\" hidden aria-label=\"Entry\" tabindex=\"-1\"></aside></div>\n"
            "</body>\n</html>\n";
    return page;
}

// Builds the stand-alone page for one entry, and works without the script. The title and the three
// addresses are plain text and are escaped here; html goes in unchanged, so it must already be
// rendered with the book text escaped. An empty previous or next means there is no neighbour and
// drops that link. The back address has no such check and must be supplied.
std::string page_entry(const std::string &title, const std::string &html, int book, int subbook,
                       bool menu, bool copyright, const std::string &back, const std::string &previous,
                       const std::string &next) {
    std::string page = head(title);
    // Already written in its escaped form for use inside an href, so it must not go through
    // html_escape again. Book 2, subbook 0 gives "b=2&amp;s=0", which the browser reads as
    // b=2&s=0. Both values are integers and need no escaping.
    std::string ids = "b=" + std::to_string(book) + "&amp;s=" + std::to_string(subbook);
    // The id "back" does double duty: the script treats a page that has it, and has neither the
    // search form nor the reader form, as an entry page. Only then do Esc, [ and ] work as
    // shortcuts there.
    page += "<body class=\"entry\">\n<header><nav><a id=\"back\" href=\"" + html_escape(back) + "\">&#x2190; results</a>";
    page += " <span class=\"title\">" + html_escape(title) + "</span>";
    // The script's [ key clicks the element with the id "prev", and the next line's "next" answers
    // to ]. When a link is left out the lookup finds nothing and the key does nothing, so no
    // disabled link is needed. The address is escaped because its parameters are joined with &.
    if (!previous.empty()) page += " <a id=\"prev\" rel=\"prev\" href=\"" + html_escape(previous) + "\">[ previous</a>";
    if (!next.empty()) page += " <a id=\"next\" rel=\"next\" href=\"" + html_escape(next) + "\">next ]</a>";
    if (menu) page += " <a href=\"/menu?" + ids + "\">menu</a>";
    if (copyright) page += " <a href=\"/copyright?" + ids + "\">copyright</a>";
    // The article carries the same "entry" class as the one the script builds in the side panel,
    // so an entry looks alike in both places.
    page += "</nav></header>\n<main><article class=\"entry\">\n" + html + "\n</article></main>\n</body>\n</html>\n";
    return page;
}

// Takes no arguments because the page starts out empty: the script cuts the text up, asks the
// server for its words and fills the reading area. Without JavaScript only the noscript note
// explains the empty result.
std::string page_read() {
    std::string page = head("Reading - vserve");
    // The script stops the form from being submitted and reads the textarea instead. The file
    // input has no name, so it would not be sent with the form either; the script copies the
    // file's text into the textarea. The limit of 100000 appears again in the script, which cuts
    // both typed and loaded text to that length, so change them together. As on the search page,
    // the panel must stay directly inside the layout div, because the script opens the panel's
    // parent.
    page += "<body class=\"read\">\n<header><nav><a href=\"/\">&#x2190; search</a> <span class=\"title\">Reading view</span></nav></header>\n"
            "<div class=\"layout\"><main>\n"
            "<form id=\"reader\" action=\"/read\" method=\"get\">\n"
            "<label for=\"text\">Japanese text to read</label>\n"
            "<textarea id=\"text\" name=\"t\" rows=\"5\" maxlength=\"100000\" lang=\"ja\"></textarea>\n"
            "<div class=\"row\"><button id=\"go\" type=\"submit\">Read</button>\n"
            "<label for=\"file\">or open a text file</label> <input id=\"file\" type=\"file\" accept=\".txt,text/plain\"></div>\n"
            "</form>\n<p id=\"status\" class=\"status\" role=\"status\" aria-live=\"polite\"></p>\n"
            "<div id=\"reading\" class=\"reading\" lang=\"ja\" aria-label=\"Text, word by word\"></div>\n"
            "<noscript><p>The reading view needs JavaScript; the search page works without it.</p></noscript>\n"
            "</main>\n<aside id=\"panel\" class=\"panel\" hidden aria-label=\"Word\" aria-live=\"polite\"></aside></div>\n"
            "</body>\n</html>\n";
    return page;
}

// The string is built on the first call and then shared, which C++11 makes sound even when several
// threads make that first call at once. The reference stays valid until the program's statics are
// destroyed, so callers need no copy to serve it.
const std::string &style_css() {
    // The text ends at the first closing parenthesis followed by css and a quote, so that sequence
    // must not occur inside it. The 900px width is repeated in the script, which uses it to choose
    // between side panel and separate page; the two must agree. At the full 80rem width, padding
    // and gap leave 76.5rem, split into 30.6rem for the list and 45.9rem for the entry. Do not
    // give .panel or .recent a display value: it would override the hidden attribute the script
    // relies on. The pre-wrap on .reading keeps the line breaks of the text being read.
    static const std::string css = R"css(:root { color-scheme: light dark; --fg: #1d1d1f; --bg: #fdfdfb; --muted: #5f5f66; --link: #0b57d0; --rule: #d8d8d8; --panel: #f3f3ef; --focus: #b3261e; --hover: #e8eefc; }
@media (prefers-color-scheme: dark) { :root { --fg: #e6e6e6; --bg: #17181a; --muted: #a8a8ae; --link: #8ab4f8; --rule: #3a3a3c; --panel: #202124; --focus: #f2b8b5; --hover: #2a3446; } img.gaiji { filter: invert(1); } }
* { box-sizing: border-box; }
html { overflow-x: hidden; }
body { margin: 0 auto; max-width: 48rem; padding: 0 1rem 3rem; font: 1.05rem/1.7 system-ui, "Noto Sans CJK JP", "IPAGothic", "IPAexGothic", "Hiragino Sans", "Yu Gothic", Meiryo, sans-serif; color: var(--fg); background: var(--bg); overflow-wrap: anywhere; }
body.search, body.read { max-width: 80rem; }
header { position: sticky; top: 0; z-index: 1; background: var(--bg); padding: .6rem 0; border-bottom: 1px solid var(--rule); }
form { display: flex; flex-wrap: wrap; gap: .5rem; }
input[type=search] { flex: 1 1 12rem; min-width: 0; font-size: 1.1rem; padding: .4rem .6rem; }
select, button, input, textarea { font: inherit; font-size: 1rem; max-width: 100%; color: inherit; background: var(--bg); border: 1px solid var(--muted); border-radius: 4px; }
button { padding: .2rem .8rem; cursor: pointer; }
:focus-visible { outline: 3px solid var(--focus); outline-offset: 2px; }
a { color: var(--link); text-decoration: underline; text-underline-offset: .18em; text-decoration-thickness: 1px; }
a:hover { text-decoration-thickness: 2px; }
.hidden { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; }
.links { font-size: .9rem; margin-top: .3rem; }
.layout { display: block; }
@media (min-width: 900px) {
  .layout.open { display: grid; grid-template-columns: minmax(0, 2fr) minmax(0, 3fr); gap: 1.5rem; }
  .layout.open .panel { position: sticky; top: 5rem; max-height: calc(100vh - 6rem); overflow: auto; }
}
.panel { background: var(--panel); border-radius: 6px; padding: .6rem 1rem; margin-top: 1rem; }
ol.hits { margin: .4rem 0; padding-left: 2rem; }
ol.hits li { padding: .25rem .3rem; border-radius: 4px; }
ol.hits li.active { background: var(--hover); }
.label { font-size: .8rem; color: var(--muted); }
.none, .status, .counts { color: var(--muted); font-size: .9rem; margin: .3rem 0; }
.preview { font-size: .92rem; }
.reason { font-size: .8rem; color: var(--muted); }
.more { display: inline-block; margin: .5rem 0 1rem; }
.recent ul { list-style: none; padding: 0; display: flex; flex-wrap: wrap; gap: .3rem .8rem; }
nav .title { color: var(--muted); margin: 0 .6rem; }
nav.entry-nav { display: flex; flex-wrap: wrap; gap: .4rem 1rem; font-size: .9rem; }
article.entry { margin-top: 1rem; white-space: normal; }
article.entry a { text-decoration: underline; }
img.gaiji { height: 1em; vertical-align: -0.12em; }
.keyword { font-weight: 600; }
audio.sound { height: 2rem; max-width: 16rem; vertical-align: middle; }
img.picture { max-width: 100%; vertical-align: middle; }
textarea { width: 100%; padding: .4rem; }
.row { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; margin-top: .4rem; }
.reading { font-size: 1.25rem; line-height: 2.1; white-space: pre-wrap; margin-top: 1rem; }
.reading .w { cursor: pointer; border-radius: 3px; border-bottom: 1px dotted var(--muted); }
@media (max-width: 600px) { #in { flex: 1 1 8rem; } }
.reading .w:hover, .reading .w.active { background: var(--hover); }
.reading .w.active { text-decoration: underline; text-underline-offset: .25em; }
)css";
    return css;
}

// Each block of the script starts only if its own element exists, so one file serves all three
// pages. On the search page, every fresh search raises serial, and append drops a reply whose
// number is no longer current, so a slow answer cannot replace a newer one; emptying the box
// raises it too. Typing uses replaceState and adds no steps to the browser history, while opening
// a hit beside the list uses pushState, so Back returns through popstate to fromAddress.
const std::string &app_js() {
    static const std::string js = R"js('use strict';
(function () {
  const $ = id => document.getElementById(id);
  const el = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text !== undefined) e.textContent = text; return e; };
  const getJSON = url => fetch(url).then(r => r.ok ? r.json() : r.text().then(t => { throw new Error(t.trim() || r.statusText); }));
  // External characters show their code on hover.
  const codes = root => { for (const img of root.querySelectorAll('img.gaiji')) if (!img.title) img.title = img.alt; };
  codes(document);
  let books = null;
  const booksInfo = () => books || (books = getJSON('/api/books').then(d => d.books).catch(() => []));
  // An entry into a panel: its text, the book's menu and copyright, its references kept in the panel;
  // with steps, the entries before and after it in the book's text.
  const showEntry = (panel, b, s, p, steps) => Promise.all([getJSON('/api/entry?' + new URLSearchParams({ b, s, p })), booksInfo()]).then(([d, list]) => {
    panel.textContent = '';
    const nav = el('nav', 'entry-nav');
    const sub = list[b] && list[b].subbooks[s];
    if (sub) nav.appendChild(el('span', 'label', sub.title + ' · ' + list[b].name));
    const link = (text, href) => { const a = el('a', '', text); a.href = href; nav.appendChild(a); return a; };
    if (steps) for (const [key, text] of [['prev', '[ previous'], ['next', 'next ]']]) {
      if (d[key]) link(text, '/entry?' + new URLSearchParams({ b, s, p: d[key] })).rel = key;
    }
    if (sub && sub.menu) link('menu', '/menu?' + new URLSearchParams({ b, s }));
    if (sub && sub.copyright) link('copyright', '/copyright?' + new URLSearchParams({ b, s }));
    link('own page', '/entry?' + new URLSearchParams({ b, s, p }));
    panel.appendChild(nav);
    const article = el('article', 'entry');
    article.innerHTML = d.html;  // rendered by the server, book text escaped
    codes(article);
    panel.appendChild(article);
    panel.hidden = false;
    return article;
  });

  const form = $('search');
  if (form) {
    const q = $('q'), m = $('m'), within = $('in'), results = $('results'), status = $('status'), recent = $('recent'), panel = $('entry');
    const layout = panel.parentNode;
    const wide = matchMedia('(min-width: 900px)');
    // Results come twenty at a time, or as many as the address's count asks.
    const pageSize = Math.min(100, Math.max(1, parseInt(new URLSearchParams(location.search).get('count'), 10) || 20));
    let list = $('hits'), timer = 0, keep = 0, serial = 0, next = 0, more = false, loading = false, counts = {}, active = -1;
    const stored = () => { try { return JSON.parse(localStorage.getItem('vserve.history') || '[]'); } catch (e) { return []; } };
    // A search is kept once the typing stops (or a result is opened); a word
    // typed on from the last one kept takes its place.
    const remember = word => {
      if (!word) return;
      const old = stored();
      if (old.length && word.startsWith(old[0])) old.shift();
      const words = [word].concat(old.filter(w => w !== word)).slice(0, 20);
      try { localStorage.setItem('vserve.history', JSON.stringify(words)); } catch (e) { }
    };
    const showRecent = () => {
      const words = stored();
      recent.textContent = '';
      recent.hidden = q.value.trim() !== '' || words.length === 0;
      if (recent.hidden) return;
      recent.appendChild(el('h2', 'label', 'Recent searches'));
      const ul = el('ul');
      for (const w of words) {
        const li = el('li'), a = el('a', '', w);
        a.href = '/?' + new URLSearchParams({ q: w, m: m.value });
        a.addEventListener('click', e => { e.preventDefault(); q.value = w; search(); });
        li.appendChild(a); ul.appendChild(li);
      }
      recent.appendChild(ul);
      const clear = el('button', '', 'clear history');
      clear.type = 'button';
      clear.addEventListener('click', () => { try { localStorage.removeItem('vserve.history'); } catch (e) { } showRecent(); q.focus(); });
      recent.appendChild(clear);
    };
    const links = () => list ? Array.from(list.querySelectorAll('a.hit')) : [];
    const state = extra => {
      const p = new URLSearchParams({ q: q.value.trim(), m: m.value });
      if (within.value) p.set('in', within.value);
      if (pageSize !== 20) p.set('count', pageSize);
      for (const k in extra || {}) p.set(k, extra[k]);
      return p;
    };
    const countText = () => {
      const parts = Object.keys(counts).map(k => counts[k].name + ': ' + counts[k].n);
      return parts.length ? 'Results by book: ' + parts.join(', ') + (more ? ' (more to come)' : '') : '';
    };
    // The active result: marked, and named to assistive technology.
    const mark = (all, i) => all.forEach((a, j) => {
      a.parentNode.classList.toggle('active', j === i);
      if (j === i) a.setAttribute('aria-current', 'true'); else a.removeAttribute('aria-current');
    });
    const setActive = i => {
      const all = links();
      if (all.length === 0) return;
      active = Math.max(0, Math.min(i, all.length - 1));
      mark(all, active);
      all[active].focus();
    };
    // Opens hit i: beside the list on a wide window, on its own page otherwise.
    const open = (i, push) => {
      const all = links();
      if (i < 0 || i >= all.length) return;
      clearTimeout(keep);
      remember(q.value.trim());
      const a = all[i];
      if (!wide.matches) { location.href = a.href; return; }
      const u = new URL(a.href);
      const b = u.searchParams.get('b'), s = u.searchParams.get('s'), p = u.searchParams.get('p');
      active = i;
      mark(all, i);
      layout.classList.add('open');
      if (push) history.pushState({ entry: [b, s, p] }, '', '/?' + state({ e: [b, s, p].join(',') }));
      showEntry(panel, b, s, p, true).catch(e => { panel.hidden = false; panel.textContent = String(e.message || e); });
    };
    const moreButton = el('button', 'more', 'more');
    moreButton.type = 'button';
    moreButton.id = 'more';
    const append = (data, asked, fresh) => {
      if (asked !== serial) return;
      if (fresh) {
        for (const old of results.querySelectorAll('#hits, .none, .more, .error, p:has(> a.more)')) old.remove();
        list = el('ol', 'hits'); list.id = 'hits'; list.setAttribute('aria-label', 'Results');
        list.dataset.words = data.words;
        results.insertBefore(list, moreButton.isConnected ? moreButton : recent);
        counts = {}; active = -1;
      }
      more = false;
      for (const group of data.results) {
        more = more || group.more;
        const key = group.book + ':' + group.subbook;
        counts[key] = counts[key] || { name: group.title + ' (' + group.book_name + ')', n: 0 };
        for (const hit of group.hits) {
          counts[key].n++;
          const li = el('li'), a = el('a', 'hit', hit.heading);
          a.href = '/entry?' + new URLSearchParams({ b: group.book, s: group.subbook, p: hit.position, q: q.value, m: m.value });
          li.appendChild(a);
          li.appendChild(document.createTextNode(' '));
          li.appendChild(el('span', 'label', group.title + ' · ' + group.book_name));
          if (hit.reason) li.appendChild(el('div', 'reason', hit.reason));
          if (hit.preview) li.appendChild(el('div', 'preview', hit.preview));
          list.appendChild(li);
        }
      }
      next += data.results.reduce((n, g) => n + g.hits.length, 0);
      const total = links().length;
      status.textContent = total === 0 ? (q.value.trim() ? 'No entries found.' : '') : total + (more ? '+' : '') + (total === 1 && !more ? ' result. ' : ' results. ') + countText();
      if (data.error) status.textContent += ' ' + data.error;
      if (!more) moreButton.remove();
      else if (!moreButton.isConnected) results.insertBefore(moreButton, recent);
      performance.mark('vserve-results');
    };
    const fetchPage = fresh => {
      const asked = fresh ? ++serial : serial;
      if (fresh) next = 0;
      loading = true;
      return getJSON('/api/search?' + state({ first: next, count: pageSize }))
        .then(d => append(d, asked, fresh), e => { if (asked === serial) status.textContent = String(e.message || e); })
        .finally(() => { loading = false; });
    };
    const search = () => {
      clearTimeout(timer);
      const word = q.value.trim();
      history.replaceState(null, '', '/?' + state());
      showRecent();
      if (word === '') { ++serial; if (list) list.textContent = ''; moreButton.remove(); status.textContent = ''; return; }
      performance.mark('vserve-asked');
      clearTimeout(keep);
      keep = setTimeout(() => remember(word), 1200);
      fetchPage(true);
    };
    const loadMore = () => { if (more && !loading) fetchPage(false); };
    moreButton.addEventListener('click', loadMore);
    // Scrolling near the end of the list loads the next results.
    window.addEventListener('scroll', () => {
      if (moreButton.isConnected && moreButton.getBoundingClientRect().top < innerHeight + 200) loadMore();
    }, { passive: true });
    // The page the server wrote: its "more" link becomes the button.
    const plainMore = $('more');
    if (plainMore) {
      plainMore.parentNode.remove();
      next = links().length; more = true;
      results.insertBefore(moreButton, recent);
    }
    // The first keystroke after a pause searches at once, a burst of them once it ends.
    let lastInput = -1e9;
    q.addEventListener('input', () => {
      const now = performance.now();
      clearTimeout(timer);
      if (now - lastInput > 200) search(); else timer = setTimeout(search, 90);
      lastInput = now;
    });
    m.addEventListener('change', search);
    within.addEventListener('change', search);
    form.addEventListener('submit', e => { e.preventDefault(); search(); clearTimeout(keep); remember(q.value.trim()); });
    results.addEventListener('click', e => {
      const a = e.target.closest('a.hit');
      if (a) { clearTimeout(keep); remember(q.value.trim()); }
      if (!a || !wide.matches || e.ctrlKey || e.metaKey || e.shiftKey) return;
      e.preventDefault();
      open(links().indexOf(a), true);
    });
    panel.addEventListener('click', e => {
      const a = e.target.closest('a[href^="/entry?"]');
      if (!a || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      const u = new URL(a.href);
      const b = u.searchParams.get('b'), s = u.searchParams.get('s'), p = u.searchParams.get('p');
      history.pushState({ entry: [b, s, p] }, '', '/?' + state({ e: [b, s, p].join(',') }));
      showEntry(panel, b, s, p, true);
    });
    document.addEventListener('keydown', e => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const typing = e.target === q || e.target.tagName === 'SELECT' || e.target.tagName === 'TEXTAREA';
      if (e.key === '/' && !typing) { e.preventDefault(); q.focus(); q.select(); return; }
      if (e.key === 'Escape') { e.preventDefault(); q.focus(); return; }
      if (e.key === 'ArrowDown' && (e.target === q || e.target.classList.contains('hit'))) { e.preventDefault(); setActive(e.target === q ? 0 : active + 1); return; }
      if (e.key === 'ArrowUp' && e.target.classList.contains('hit')) { e.preventDefault(); if (active <= 0) q.focus(); else setActive(active - 1); return; }
      if (e.key === 'Enter' && e.target.classList.contains('hit') && wide.matches) { e.preventDefault(); open(active, true); return; }
      if ((e.key === '[' || e.key === ']') && !typing && !panel.hidden) {
        e.preventDefault();
        const a = panel.querySelector(e.key === '[' ? 'a[rel=prev]' : 'a[rel=next]');
        if (a) a.click();
      }
    });
    results.addEventListener('focusin', e => { if (e.target.classList.contains('hit')) active = links().indexOf(e.target); });
    // Back, forward and reload show the entry the address names.
    const fromAddress = () => {
      const e = new URLSearchParams(location.search).get('e');
      const parts = e ? e.split(',') : [];
      if (parts.length === 3 && wide.matches) {
        layout.classList.add('open');
        const i = links().findIndex(a => { const u = new URL(a.href); return u.searchParams.get('b') === parts[0] && u.searchParams.get('s') === parts[1] && u.searchParams.get('p') === parts[2]; });
        if (i >= 0) { active = i; mark(links(), i); }
        showEntry(panel, parts[0], parts[1], parts[2], true).catch(() => { });
      } else {
        layout.classList.remove('open');
        panel.hidden = true;
      }
    };
    window.addEventListener('popstate', fromAddress);
    if (list) list.setAttribute('aria-label', 'Results');
    fromAddress();
    showRecent();
  }

  const reader = $('reader');
  if (reader) {
    const text = $('text'), file = $('file'), reading = $('reading'), status = $('status'), panel = $('panel');
    const layout = panel.parentNode;
    let job = 0, current = null;
    // Pieces of at most 900 characters, cut after a line or a sentence where one ends near the limit.
    const pieces = t => {
      const out = [];
      const chars = Array.from(t);
      for (let i = 0; i < chars.length;) {
        let end = Math.min(chars.length, i + 900);
        if (end < chars.length) {
          for (let j = end; j > i + 600; --j) if ('\n。！？!?'.includes(chars[j - 1])) { end = j; break; }
        }
        out.push(chars.slice(i, end).join(''));
        i = end;
      }
      return out;
    };
    const lookUp = span => {
      if (current) current.classList.remove('active');
      current = span;
      span.classList.add('active');
      const base = span.dataset.base, surface = span.textContent;
      layout.classList.add('open');
      panel.hidden = false;
      panel.textContent = '';
      panel.appendChild(el('h2', '', surface === base ? base : surface + ' → ' + base));
      getJSON('/api/search?' + new URLSearchParams({ q: base, m: 'lookup', count: 8 })).then(d => {
        if (current !== span) return;
        const ol = el('ol', 'hits');
        ol.setAttribute('aria-label', 'Entries for ' + base);
        let first = null;
        for (const g of d.results) for (const h of g.hits) {
          const li = el('li'), a = el('a', 'hit', h.heading);
          a.href = '/entry?' + new URLSearchParams({ b: g.book, s: g.subbook, p: h.position, q: base, m: 'lookup' });
          li.appendChild(a);
          li.appendChild(document.createTextNode(' '));
          li.appendChild(el('span', 'label', g.title));
          if (h.preview) li.appendChild(el('div', 'preview', h.preview));
          ol.appendChild(li);
          first = first || [g.book, g.subbook, h.position];
        }
        if (!first) { panel.appendChild(el('p', 'none', 'No entries found.')); return; }
        panel.appendChild(ol);
        const box = el('div');
        panel.appendChild(box);
        showEntry(box, first[0], first[1], first[2]).catch(() => { });
      }).catch(e => panel.appendChild(el('p', 'error', String(e.message || e))));
    };
    const words = () => Array.from(reading.querySelectorAll('.w'));
    const move = (span, step) => {
      const all = words(), i = all.indexOf(span) + step;
      if (i < 0 || i >= all.length) return;
      span.tabIndex = -1; all[i].tabIndex = 0; all[i].focus();
    };
    reading.addEventListener('click', e => { const w = e.target.closest('.w'); if (w) { words().forEach(x => { x.tabIndex = -1; }); w.tabIndex = 0; w.focus(); lookUp(w); } });
    reading.addEventListener('focusin', e => { if (e.target.classList.contains('w') && e.target !== current) lookUp(e.target); });
    reading.addEventListener('keydown', e => {
      const w = e.target.closest('.w');
      if (!w) return;
      if (e.key === 'ArrowRight' || e.key === 'ArrowDown') { e.preventDefault(); move(w, 1); }
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') { e.preventDefault(); move(w, -1); }
      else if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); lookUp(w); }
      else if (e.key === 'Escape') { e.preventDefault(); text.focus(); }
    });
    const read = t => {
      const mine = ++job;
      reading.textContent = '';
      panel.hidden = true;
      const all = pieces(t.slice(0, 100000));
      let done = 0, first = true;
      status.textContent = 'Reading… 0 / ' + all.length;
      const step = () => {
        if (mine !== job || done === all.length) { if (mine === job) status.textContent = words().length + ' words.'; return; }
        getJSON('/api/segment?' + new URLSearchParams({ t: all[done].replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g, ' ') })).then(d => {
          if (mine !== job) return;
          const frag = document.createDocumentFragment();
          for (const piece of d.segments) {
            if (!piece.b) { frag.appendChild(document.createTextNode(piece.t)); continue; }
            const span = el('span', 'w', piece.t);
            span.dataset.base = piece.b;
            span.tabIndex = first ? 0 : -1;
            span.setAttribute('role', 'button');
            if (piece.b !== piece.t) span.title = piece.b;
            first = false;
            frag.appendChild(span);
          }
          reading.appendChild(frag);
          ++done;
          status.textContent = 'Reading… ' + done + ' / ' + all.length;
          setTimeout(step, 0);
        }).catch(e => { status.textContent = String(e.message || e); });
      };
      step();
    };
    reader.addEventListener('submit', e => { e.preventDefault(); read(text.value); });
    file.addEventListener('change', () => {
      const f = file.files[0];
      if (!f) return;
      f.slice(0, 400000).text().then(t => { text.value = t.slice(0, 100000); read(text.value); });
    });
  }

  // The entry page: Esc goes back to the results, [ and ] to the previous and next entry in the text.
  const back = $('back');
  if (back && !form && !reader) document.addEventListener('keydown', e => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const a = e.key === 'Escape' ? back : e.key === '[' ? $('prev') : e.key === ']' ? $('next') : null;
    if (a) { e.preventDefault(); a.click(); }
  });
})();
)js";
    // The same text goes to every page and every request, so it cannot carry values for one page.
    // Anything the script needs must come from the element ids and data in the markup, the page
    // address, or the /api replies.
    return js;
}

}  // namespace vserve
