// The pages, stylesheet and script that vserve serves: all built in, so a
// page needs nothing from anywhere else.
#ifndef VSERVE_PAGES_H
#define VSERVE_PAGES_H

#include <string>

namespace vserve {

// The search page; `words` and `method` fill the form, `listing` is the
// results' HTML (already escaped), `book_options` the book filter's
// options (HTML).
std::string page_search(const std::string &words, const std::string &method,
                        const std::string &listing, bool fulltext, const std::string &book_options);

// An entry page; `html` is the rendered entry, `back` the address of the
// results it came from ("/" when none), `previous` and `next` those of the
// entries either side of it in the text (empty at the ends).
std::string page_entry(const std::string &title, const std::string &html, int book, int subbook,
                       bool menu, bool copyright, const std::string &back, const std::string &previous,
                       const std::string &next);

// The reading view: a text read word by word, each word looked up.
std::string page_read();

const std::string &style_css();
const std::string &app_js();

}  // namespace vserve

#endif
