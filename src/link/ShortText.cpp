/*
 * Converts between Qt strings and the fixed-length single-byte CP1251 text of a controller record,
 * using glibc iconv one character at a time. A character without an equivalent therefore becomes
 * '?' instead of ending the whole conversion. Each call opens its own descriptor, and the wrapper
 * closes it on scope exit.
 */
#include "ControllerRecords.h"

#include <QByteArray>
#include <QList>
#include <iconv.h>

namespace {

// One glibc iconv conversion descriptor, closed on scope exit.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts one whole unit; returns false when it has no equivalent.
    bool convert(const QByteArray &in, QByteArray &out)
    {
        if (!ok())
            return false;
        // Clearing the shift state before each unit keeps a failed conversion from leaving state
        // that would spoil the next one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
        // One character fits easily; output that does not fit makes iconv fail, and the unit then
        // counts as having no equivalent.
        char buf[16];
        char *inPtr = const_cast<char *>(in.constData());
        size_t inLeft = static_cast<size_t>(in.size());
        char *outPtr = buf;
        size_t outLeft = sizeof buf;
        // A unit that was only partly consumed also counts as having no equivalent.
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        out = QByteArray(buf, static_cast<int>(outPtr - buf));
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

void SetShortText(TShortText &st, const QString &text)
{
    // Resetting first leaves the unused chars zero, and an empty text gives len 0.
    st = TShortText{};
    Iconv toCp1251("CP1251", "UTF-8");
    int n = 0;
    const QList<uint> codePoints = text.toUcs4();
    for (const uint cpu : codePoints) {
        // Longer text is cut at MaxLen characters, counted in code points, not UTF-16 units.
        if (n == TShortText::MaxLen)
            break;
        const char32_t cp = cpu;
        char c = '?';
        QByteArray out;
        // ASCII is copied unchanged. Any other code point is kept only when CP1251 yields exactly
        // one byte; otherwise it becomes '?'.
        if (cp < 0x80)
            c = static_cast<char>(cp);
        else if (toCp1251.convert(QString::fromUcs4(&cp, 1).toUtf8(), out) && out.size() == 1)
            c = out[0];
        st.chars[n++] = c;
    }
    st.len = static_cast<uint8_t>(n);
}

QString ShortTextToString(const TShortText &st)
{
    // A len above MaxLen is clamped, so reading never goes past chars.
    const int len = st.len <= TShortText::MaxLen ? st.len : TShortText::MaxLen;
    Iconv fromCp1251("UTF-8", "CP1251");
    QByteArray utf8;
    for (int i = 0; i < len; ++i) {
        const char c = st.chars[i];
        QByteArray out;
        if (static_cast<unsigned char>(c) < 0x80)
            utf8.append(c);
        else if (fromCp1251.convert(QByteArray(1, c), out))
            utf8.append(out);
        else
            utf8.append('?');
    }
    return QString::fromUtf8(utf8);
}
