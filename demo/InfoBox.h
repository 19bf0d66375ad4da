// The info boxes of every Demo dialog: messages go in front of the box's
// current text, so it reads newest first; every message ends in "\r\n".
// The box shows plain lines, so the text is kept with "\r\n" line ends when
// read back and the messages stay the exact texts the dialogs log.
#pragma once
#include <QString>
#include <cstdint>

class QPlainTextEdit;

namespace vexa::demo {

// A failing ReaderStatus as the dialogs print it: "-0x%04x" of the status
// negated (-3 gives "-0x0003").
QString errorNumber(int16_t status);

QString logText(const QPlainTextEdit *box);
void setLogText(QPlainTextEdit *box, const QString &text);
// new text = message + old text
void prependLog(QPlainTextEdit *box, const QString &message);

}  // namespace vexa::demo
