// Entries of the active string table as Qt strings.
#include "ui/ui_strings.h"

#include "app/lang_strings.h"

QString LangString(int index) {
    return QString::fromStdString(LoadLangString(index));
}

QString CaptionName(int index) {
    QString text = LangString(index);
    if (text.endsWith(u':') || text.endsWith(u'：')) {
        text.chop(1);
    }
    return text;
}
