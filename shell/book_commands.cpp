// Book and subbook commands: book, info, list, select, subinfo, copyright,
// menu, and the subbook argument parser shared by select.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vquery.h"

namespace vquery {

// The count includes the command name: 1 shows what is bound, 2 binds a book, and 3 binds an
// appendix as well.
void command_book(int argc, char **argv) {
    if (argc > 3) {
        too_many_arguments(argv[0]);
        return;
    }
    if (argc == 1) {
        if (vorn_is_bound(&current_book)) {
            std::printf("book\t%s\n", vorn_path(&current_book));
            if (vorn_is_appendix_bound(&current_appendix))
                std::printf("appendix\t%s\n", vorn_appendix_path(&current_appendix));
        } else {
            std::printf("No book is specified\n");
        }
        return;
    }
    // The appendix is bound first, and a failure there is reported without returning, so the book
    // in the first argument is still tried.
    if (argc == 3 && vorn_bind_appendix(&current_appendix, argv[2]) < 0) {
        std::printf("Invalid appendix directory: %s\n", argv[2]);
        set_error_variables();
    }
    if (vorn_bind(&current_book, argv[1]) < 0) {
        std::printf("Invalid book directory: %s\n", argv[1]);
        set_error_variables();
    }
}

void command_info(int argc, char **argv) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_book()) return;
    DiscCode disc = vorn_disc_type(&current_book);
    // A negative value means the library could not tell, and the line is then left out rather than
    // reported as an error.
    if (disc >= 0) std::printf(" disc type: %s\n", disc == VORN_DISC_EB ? "EB/EBG/EBXA" : "EPWING");
    CharacterCode code = vorn_character_code(&current_book);
    if (code >= 0) {
        // The variant of JIS X 0208 is JIS X 0208 to a reader.
        const char *name = code == VORN_CHARCODE_ISO8859_1 ? "ISO 8859-1" : "JIS X 0208";
        std::printf(" character code: %s\n", name);
    }
    int count = vorn_subbook_count(&current_book);
    if (count >= 0) std::printf(" the number of dictionries: %d\n", count);
}

void command_list(int argc, char **argv) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_book()) return;
    SubbookCode codes[VORN_SUBBOOK_LIMIT];
    int count = vorn_subbook_list(&current_book, codes);
    // Success leaves through the return after the last item. A missing directory or title breaks
    // out, and a negative count skips the loop; both end at the error message below.
    for (int i = 0; count >= 0 && i < count; ++i) {
        std::printf("%2d. ", i + 1);
        const char *directory = vorn_subbook_directory2(&current_book, codes[i]);
        if (directory == nullptr) break;
        std::printf("%s\t", directory);
        const char *title = vorn_subbook_title2(&current_book, codes[i]);
        if (title == nullptr) break;
        output_text(title, stdout);
        std::printf("\n");
        if (i + 1 == count) return;
    }
    // An empty list is no error, so it prints nothing.
    if (count == 0) return;
    std::printf("An error occured in command_list: %s\n", vorn_error_message());
    set_error_variables();
}

// Returns 1 when found, 0 when there is no such subbook and -1 when the library fails. The code is
// written only with a result of 1.
int find_subbook(Book *book, const char *name, SubbookCode *code) {
    SubbookCode codes[VORN_SUBBOOK_LIMIT];
    const int count = vorn_subbook_list(book, codes);
    if (count < 0) return -1;
    // A positive number is a one-based place in the list that command_list prints, so 2 picks
    // codes[1]. Such a name is not compared with the directory names, even when the number is past
    // the end.
    const int number = leading_number(name);
    if (number > 0) {
        if (number > count) return 0;
        *code = codes[number - 1];
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const char *directory = vorn_subbook_directory2(book, codes[i]);
        if (directory == nullptr) return -1;
        if (std::strcmp(directory, name) == 0) {
            *code = codes[i];
            return 1;
        }
    }
    return 0;
}

bool parse_dict_id(const char *name, Book *book) {
    SubbookCode code;
    const int found = find_subbook(book, name, &code);
    if (found == 0) {
        if (leading_number(name) > 0)
            std::printf("No such numberd dictionary : %s\n", name);
        else
            std::printf("No such dictionry: %s\n", name);
        return false;
    }
    // A failed lookup and a failed selection share the message below. The code is read only when
    // found is positive, as it is otherwise unset.
    if (found > 0 && vorn_set_subbook(book, code) >= 0) return true;
    std::printf("An error occurred in parse_dict_id: %s\n", vorn_error_message());
    set_error_variables();
    return false;
}

// To be called once a subbook has been chosen: it moves a bound appendix to the same subbook and
// then applies the gaiji map for the new choice.
void subbook_selected() {
    if (vorn_is_appendix_bound(&current_appendix))
        vorn_set_appendix_subbook(&current_appendix, vorn_subbook(&current_book));
    apply_gaiji_map();
}

void command_select(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
        return;
    }
    // Without an argument the command clears the selection in both the book and the appendix, so
    // that they stay in step.
    if (argc == 1) {
        vorn_unset_subbook(&current_book);
        vorn_unset_appendix_subbook(&current_appendix);
        return;
    }
    if (!check_book()) return;
    if (parse_dict_id(argv[1], &current_book)) subbook_selected();
}

void command_subinfo(int argc, char **argv) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    apply_gaiji_map();
    // Title, directory and gaiji map are each optional: a null result leaves out that line and the
    // rest still prints.
    if (const char *title = vorn_subbook_title(&current_book); title != nullptr) {
        std::printf(" title: ");
        output_text(title, stdout);
        std::printf("\n");
    }
    if (const char *directory = vorn_subbook_directory(&current_book); directory != nullptr)
        std::printf(" directory: %s\n", directory);
    std::printf(" search methods:");
    if (vorn_have_word_search(&current_book)) std::printf(" word");
    if (vorn_have_endword_search(&current_book)) std::printf(" endword");
    if (vorn_have_exactword_search(&current_book)) std::printf(" exactword");
    if (vorn_have_keyword_search(&current_book)) std::printf(" keyword");
    if (vorn_have_multi_search(&current_book)) std::printf(" multi");
    if (vorn_have_menu(&current_book)) std::printf(" menu");
    if (vorn_have_graphic_search(&current_book)) std::printf(" graphic");
    std::printf("\n");
    std::printf(" font sizes:");
    FontCode fonts[VORN_MAX_FONTS];
    int count = vorn_font_list(&current_book, fonts);
    // A negative count from the library runs no iterations, so the heading then stands with no
    // sizes after it.
    for (int i = 0; i < count; ++i) std::printf(" %d", fonts[i]);
    std::printf("\n");
    if (const char *map = vorn_gaiji_map_path(&current_book); map != nullptr)
        std::printf(" gaiji map: %s (%d entries)\n", map, vorn_gaiji_map_count(&current_book));
}

namespace {

void show_located_text(int argc, char **argv, int (*locate)(Book *, Position *), const char *missing) {
    if (argc > 1) {
        too_many_arguments(argv[0]);
        return;
    }
    if (!check_subbook()) return;
    Position position;
    // The position is filled in by locate and may be used only after this check. Any failure is
    // shown as missing text.
    if (locate(&current_book, &position) < 0) {
        std::printf("%s\n", missing);
        return;
    }
    insert_content(&current_book, &current_appendix, &position, 0, 0);
}

}  // namespace

void command_copyright(int argc, char **argv) {
    show_located_text(argc, argv, vorn_copyright, "Current dictionry has no copyright information.");
}

void command_menu(int argc, char **argv) {
    show_located_text(argc, argv, vorn_menu, "Current dictionry has no menu.");
}

}  // namespace vquery
