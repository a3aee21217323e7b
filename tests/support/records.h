// Library records that tests hold: initialised at construction, cleared at
// destruction, so that a failing test releases what it bound.
#ifndef VORN_TEST_RECORDS_H
#define VORN_TEST_RECORDS_H

#include "vorn.h"

namespace vorn_test {

struct BookGuard {
    Book book;
    BookGuard() { vorn_initialize(&book); }
    ~BookGuard() { vorn_clear(&book); }
    BookGuard(const BookGuard &) = delete;
    BookGuard &operator=(const BookGuard &) = delete;
    Book *operator->() { return &book; }
    Book *get() { return &book; }
};

struct AppendixGuard {
    Appendix appendix;
    AppendixGuard() { vorn_initialize_appendix(&appendix); }
    ~AppendixGuard() { vorn_clear_appendix(&appendix); }
    AppendixGuard(const AppendixGuard &) = delete;
    AppendixGuard &operator=(const AppendixGuard &) = delete;
    Appendix *operator->() { return &appendix; }
    Appendix *get() { return &appendix; }
};

// Descriptors the process has open, to see files closed when they should be.
int open_descriptors();

}  // namespace vorn_test

#endif
