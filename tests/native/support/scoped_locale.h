// Sets the locale variables the console reads (LC_ALL, LC_CTYPE, LANG) for a scope: LC_ALL to
// the given name, the other two unset; the earlier values come back at the end.
#ifndef DULM_TEST_SCOPED_LOCALE_H
#define DULM_TEST_SCOPED_LOCALE_H

#include <stdlib.h>

#include <string>

class ScopedLocale {
public:
    explicit ScopedLocale(const char *lc_all) {
        for (int i = 0; i < 3; ++i) {
            const char *v = getenv(kNames[i]);
            had_[i] = v != nullptr;
            if (v) saved_[i] = v;
            unsetenv(kNames[i]);
        }
        if (lc_all) setenv("LC_ALL", lc_all, 1);
    }
    ~ScopedLocale() {
        for (int i = 0; i < 3; ++i) {
            if (had_[i]) setenv(kNames[i], saved_[i].c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    static constexpr const char *kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    bool had_[3] = {};
    std::string saved_[3];
};

#endif
