// Shell variables: one list of named strings, newest first, and the
// show, set and unset commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vquery.h"

namespace vquery {

// Keeps the shell's settings as a linked list in which each node owns malloc'd copies of its name
// and value. Setting and removing both go through set_variable, which returns the new head;
// callers must store it back, because adding a variable or removing the first one changes the
// head.
Variable *variables = nullptr;

namespace {

char *copy_text(const char *text) {
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 1));
    if (copy != nullptr) std::strcpy(copy, text);
    return copy;
}

Variable *remove_variable(Variable *list, const char *name) {
    Variable **link = &list;
    while (*link != nullptr && std::strcmp((*link)->name, name) != 0) link = &(*link)->next;
    // A name that is not in the list leaves it unchanged.
    if (*link != nullptr) {
        Variable *gone = *link;
        *link = gone->next;
        std::free(gone->name);
        std::free(gone->value);
        std::free(gone);
    }
    return list;
}

}  // namespace

Variable *set_variable(Variable *list, const char *name, const char *value) {
    // A null value removes the variable, while an empty string keeps it set.
    if (value == nullptr) return remove_variable(list, name);
    for (Variable *v = list; v != nullptr; v = v->next) {
        if (std::strcmp(v->name, name) == 0) {
            // Copied before the old value is freed, so value may point into the variable's own
            // storage.
            char *copy = copy_text(value);
            if (copy == nullptr) {
                std::printf("memory full\n");
                // The variable is dropped, so no outdated value stays behind under its name.
                return remove_variable(list, name);
            }
            std::free(v->value);
            v->value = copy;
            return list;
        }
    }
    Variable *v = static_cast<Variable *>(std::malloc(sizeof(Variable)));
    char *name_copy = copy_text(name);
    char *value_copy = copy_text(value);
    if (v == nullptr || name_copy == nullptr || value_copy == nullptr) {
        std::printf("memory full\n");
        // free accepts null, so whichever of the three allocations succeeded is released and the
        // list stays as it was.
        std::free(v);
        std::free(name_copy);
        std::free(value_copy);
        return list;
    }
    v->name = name_copy;
    v->value = value_copy;
    v->next = list;
    return v;
}

int leading_number(const char *text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > 2147483647L) return 2147483647;
    if (value < -2147483647L - 1) return -2147483647 - 1;
    return int(value);
}

// The text returned belongs to the list and is valid only until that variable is set again or
// removed.
const char *get_variable(Variable *list, const char *name) {
    for (Variable *v = list; v != nullptr; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v->value;
    return nullptr;
}

void command_show(int argc, char **argv) {
    if (argc > 2) {
        too_many_arguments(argv[0]);
    } else if (argc == 2) {
        const char *value = get_variable(variables, argv[1]);
        if (value != nullptr)
            std::printf("%s\n", value);
        else
            std::printf("Unbounded variable: %s\n", argv[1]);
    } else {
        // Names starting with an underscore, such as the record of the last search, are left out
        // here but can be shown by name.
        for (Variable *v = variables; v != nullptr; v = v->next)
            if (v->name[0] != '_') std::printf("%s\t%s\n", v->name, v->value);
        // The kanji mode is not a variable; it is shown after them.
        std::printf("(kanji mode)\t%s\n", kanji_mode_name(set_kanji_mode()));
    }
}

void command_set(int argc, char **argv) {
    if (argc < 2)
        too_few_arguments(argv[0]);
    else if (argc > 3)
        too_many_arguments(argv[0]);
    else
        variables = set_variable(variables, argv[1], argc == 3 ? argv[2] : "");
}

void command_unset(int argc, char **argv) {
    if (argc < 2) {
        too_few_arguments(argv[0]);
        return;
    }
    for (int i = 1; i < argc; ++i) variables = set_variable(variables, argv[i], nullptr);
}

}  // namespace vquery
