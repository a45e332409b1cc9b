// SPDX-License-Identifier: MIT
// Linked into the programs built for the fault tests only: their rules
// and their log from the environment, set before main starts, and every
// allocation of memory asked of the rules. The link sends the programs'
// calls of malloc here (--wrap=malloc); operator new takes its memory
// from malloc, and so from here too.
#include "tests/support/faultinjection.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>

extern "C" void *__real_malloc(std::size_t size);
extern "C" void *__wrap_malloc(std::size_t size);

extern "C" void *__wrap_malloc(std::size_t size) { return allocationRefused(size) ? nullptr : __real_malloc(size); }

namespace {

struct FaultsFromEnvironment {
    FaultsFromEnvironment() {
        if (const char *log = std::getenv(CallsLogVariable))
            logCalls(log, std::getenv(AllocationsLogVariable) != nullptr);
        const char *faults = std::getenv(FaultsVariable);
        if (faults == nullptr)
            return;
        std::stringstream words(faults);
        for (std::string word; std::getline(words, word, ';');) {
            FaultRule rule;
            if (word.empty())
                continue;
            if (!parseFaultWord(word, rule) || !addFault(rule)) {
                std::fprintf(stderr, "no such fault: %s\n", word.c_str());
                std::exit(99);
            }
        }
    }
} faultsFromEnvironment;

} // namespace

// ThreadSanitizer's runtime brings operator new of its own, which cannot
// be replaced: there only malloc goes through the rules (the programs'
// tests under it fail no allocation).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KTF_OWN_OPERATOR_NEW 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KTF_OWN_OPERATOR_NEW 1
#endif

#if !defined(KTF_OWN_OPERATOR_NEW)
namespace {

void *allocate(std::size_t size) {
    for (;;) {
        if (void *memory = std::malloc(size == 0 ? 1 : size))
            return memory;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void *allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

} // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocateOrNull(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocateOrNull(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
#endif
