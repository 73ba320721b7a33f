// CTokString: splits a text into tokens once, then hands them out by index.
//
// Rules (the callers rely on tokens in order, their number, and an empty token
// beyond the last):
// - The default separator set (separators null or empty) is white space:
//   space, tab, carriage return and line feed.
// - White-space separators merge: a run of them counts as one separator, and
//   they are ignored at the start and end of the text and next to another
//   separator. So "R  0800   10" has three tokens and "a , b" (set ", ") two.
// - Every other separator ends a token on its own, so empty tokens are kept:
//   "a,,b" gives "a", "", "b"; "a," gives "a", ""; "12." split at "." gives
//   "12", "". An empty text (or one of white-space separators only) has no
//   tokens.
// - Quoting: inside a token, text between two quote characters is taken
//   literally, separators included, and the quote characters are dropped; an
//   unclosed quote runs to the end of the text. A quote character that is
//   null, white space or one of the separators disables quoting (the binding
//   text parser passes a space, meaning "no quoting").
// - Tokens are never trimmed beyond the white-space rule above.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

class CTokString {
public:
    explicit CTokString(QStringView text, QStringView separators = {}, QChar quote = u'"');

    int NumToks() const { return int(tokens_.size()); }
    // The token at `index`; empty for an index outside 0..NumToks()-1.
    QString Token(int index) const;
    QString operator[](int index) const { return Token(index); }
    const QStringList& Tokens() const { return tokens_; }

    static QStringView DefaultSeparators() { return u" \t\r\n"; }

private:
    QStringList tokens_;
};
