// An environment variable set for the life of a scope and put back as it
// was afterwards, for the settings the library reads when a connection is
// opened. Windows: the process environment itself, which the DLL reads.
#ifndef TQ_SCOPED_ENV_H
#define TQ_SCOPED_ENV_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace tqtest
{

class ScopedEnv
{
public:
    // Sets name to value; a null value unsets it.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        had_ = Get(name, &old_);
        Set(value);
    }
    ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    static bool Get(const char *name, std::string *value)
    {
#if defined(_WIN32)
        char text[1024];
        DWORD n = GetEnvironmentVariableA(name, text, sizeof(text));
        if (n == 0 || n >= sizeof(text))
            return false;
        *value = text;
        return true;
#else
        const char *text = std::getenv(name);
        if (text == nullptr)
            return false;
        *value = text;
        return true;
#endif
    }
    void Set(const char *value)
    {
#if defined(_WIN32)
        SetEnvironmentVariableA(name_.c_str(), value);
#else
        if (value != nullptr)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
#endif
    }

    std::string name_, old_;
    bool had_ = false;
};

// The whole text of a file; "" when it cannot be read.
inline std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tqtest

#endif // TQ_SCOPED_ENV_H
