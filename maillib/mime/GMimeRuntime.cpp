#include "maillib/mime/GMimeRuntime.h"

#include <algorithm>
#include <mutex>

namespace tarnwick::maillib::gmime {

namespace {

std::once_flag initFlag;
GMimeParserOptions *sharedOptions = nullptr;

} // namespace

void ensureInitialized()
{
    std::call_once(initFlag, [] {
        g_mime_init();
        sharedOptions = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(sharedOptions,
                                                          GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(sharedOptions,
                                                          GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(sharedOptions,
                                                            GMIME_RFC_COMPLIANCE_LOOSE);
        const char *fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(sharedOptions, fallback);
        // GMime opens and closes a converter for every header it decodes, and closing the
        // last converter of a charset unloads its conversion module: loading it again for
        // the next header costs more than decoding it, and unmapping it stops every core.
        // One converter per common mail charset, open for the life of the process, keeps
        // those modules loaded.
        for (const char *charset :
             {"windows-1252", "iso-8859-15", "iso-8859-2", "windows-1250", "windows-1251", "koi8-r",
              "iso-2022-jp", "shift_jis", "euc-jp", "gbk", "big5", "euc-kr"}) {
            [[maybe_unused]] const iconv_t kept = g_mime_iconv_open("UTF-8", charset);
        }
    });
}

GMimeParserOptions *parserOptions()
{
    ensureInitialized();
    return sharedOptions;
}

QString singleLine(const QString &text)
{
    const auto breaksLine = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029 || u == 0;
    };
    // Nearly every value is one line already: it is shared, not copied, then.
    if (std::none_of(text.cbegin(), text.cend(), breaksLine))
        return text;
    QString result = text;
    for (QChar &c : result) {
        if (breaksLine(c))
            c = QLatin1Char(' ');
    }
    return result;
}

} // namespace tarnwick::maillib::gmime
