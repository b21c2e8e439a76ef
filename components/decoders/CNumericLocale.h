#pragma once
// Numbers printed and parsed the C way on this thread while it lives, every
// other category as the process has it. The metafile converters write vector
// text with printf and read it back with strtod; a process that took
// LC_NUMERIC from a decimal-comma environment would break them, whoever made
// the process.

#include <locale.h>

class CNumericLocale
{
public:
    CNumericLocale()
    {
        const locale_t global = ::duplocale(LC_GLOBAL_LOCALE);
        if (global)
            m_locale = ::newlocale(LC_NUMERIC_MASK, "C", global);
        if (m_locale)
            m_previous = ::uselocale(m_locale);
        else if (global)
            ::freelocale(global);
    }
    ~CNumericLocale()
    {
        if (m_previous)
            ::uselocale(m_previous);
        if (m_locale)
            ::freelocale(m_locale);
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;

private:
    locale_t m_locale = locale_t(nullptr);
    locale_t m_previous = locale_t(nullptr);
};
