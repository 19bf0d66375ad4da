// The ready-made card commands of the CPU card dialogs ("Cos指令："), the
// same thirteen items in both but for the differences of items 3, 5, 6 and
// 10 on a contactless card.
#pragma once
#include <QString>
#include <QStringList>

namespace vexa::demo {

enum class CosCard { Contact, Contactless };

QStringList cosCommandItems(CosCard card);
// The command of an item as hex text without white space; any index outside
// 0-12 gives item 12's.
QString cosCommand(CosCard card, int item);

}  // namespace vexa::demo
