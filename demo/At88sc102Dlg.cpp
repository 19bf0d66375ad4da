/*
 * Drives an AT88SC102 card from a form. A button handler reads and checks its fields first, then
 * hands run() a job that holds copies of the values and the reader handle; the job makes the
 * library call and returns an OperationResult with the log message and field texts. Bad input ends
 * in inputError and no job is started. The choice in 1128 selects which of the three codes the
 * code handlers work on, while 1132 selects the user zone for the data handlers, so both are read
 * at the moment of the click.
 */
#include "At88sc102Dlg.h"

#include "FieldText.h"
#include "InfoBox.h"
#include "ui_At88sc102Dlg.h"
#include "vexdrv.h"

namespace vexa::demo {

namespace {
constexpr size_t kReplyArea = 100;  // the library's reply maximum for the check and the codes
}  // namespace

// The size drives both the input check and the output: type 1 gives 6 bytes, so codeInput asks for
// 12 hex digits and readCode shows 6 bytes of the reply. Type 0 has no case of its own and takes
// the default of 2.
int At88sc102Dlg::codeBytes(int codeType) {
  switch (codeType) {
    case 1:
      return 6;
    case 2:
      return 4;
    default:
      return 2;
  }
}

// The form has to be set up before wire() and the connects, since they take its widgets by
// pointer.
At88sc102Dlg::At88sc102Dlg(vexa::gui::MessageBoxes &boxes, vexa::gui::DeviceWorker &worker, int32_t handle,
                           QWidget *parent)
    : OperationDlg(worker, handle, parent), ui_(std::make_unique<Ui::At88sc102Dlg>()) {
  ui_->setupUi(this);
  wire({.infoBox = ui_->ctl1139,
        .operations = {ui_->ctl1127, ui_->ctl1108, ui_->ctl1103, ui_->ctl1092, ui_->ctl1107, ui_->ctl1118,
                       ui_->ctl1089, ui_->ctl1124, ui_->ctl1121, ui_->ctl1122, ui_->ctl1123},
        .clearInfo = ui_->ctl1109,
        .inputErrorBoxes = &boxes});
  connect(ui_->ctl1127, &QPushButton::clicked, this, &At88sc102Dlg::checkCard);
  connect(ui_->ctl1108, &QPushButton::clicked, this, &At88sc102Dlg::verifyCode);
  connect(ui_->ctl1103, &QPushButton::clicked, this, &At88sc102Dlg::readCode);
  connect(ui_->ctl1092, &QPushButton::clicked, this, &At88sc102Dlg::changeCode);
  connect(ui_->ctl1107, &QPushButton::clicked, this, &At88sc102Dlg::readErrorCount);
  connect(ui_->ctl1118, &QPushButton::clicked, this, &At88sc102Dlg::readEraseCount);
  connect(ui_->ctl1089, &QPushButton::clicked, this, &At88sc102Dlg::readData);
  connect(ui_->ctl1124, &QPushButton::clicked, this, &At88sc102Dlg::changeData);
  connect(ui_->ctl1121, &QPushButton::clicked, this, &At88sc102Dlg::eraseData);
  connect(ui_->ctl1119, &QPushButton::clicked, this, [this] {
    // The list counts from 0 and the library call from 1, so the first entry sends bit 1.
    const auto bit = uint8_t(ui_->ctl1136->currentIndex() + 1);
    simple([bit](int32_t h) { return at88sc102_probit_clr(h, bit); }, QStringLiteral("保护位清零成功!\r\n"),
           QStringLiteral("保护位清零失败，错误号:%1.\r\n"));
  });
  connectFuses();
}

// Table of the fuse buttons, each with its library call and its two messages. A new fuse operation
// of the same shape needs only another row; the %1 in a failure text takes the error number.
void At88sc102Dlg::connectFuses() {
  const struct {
    QPushButton *button;
    int16_t (*call)(int32_t);
    const char *success, *failure;
  } fuses[] = {{ui_->ctl1122, at88sc102_Anafuse, "模拟熔断操作成功!\r\n", "模拟熔断操作失败，错误号:%1.\r\n"},
               {ui_->ctl1123, at88sc102_Anafuse_cancel, "取消模拟熔断操作成功!\r\n",
                "取消模拟熔断操作失败，错误号:%1.\r\n"},
               {ui_->ctl1125, at88sc102_fuse_issuerfuse, "ISSUER熔断操作成功!\r\n",
                "ISSUER熔断操作失败，错误号:%1.\r\n"},
               {ui_->ctl1126, at88sc102_fuse_ec2enfuse, "EC2EN熔断操作成功!\r\n",
                "EC2EN熔断操作失败，错误号:%1.\r\n"}};
  for (const auto &f : fuses) {
    // The row is captured by value because the table is local and gone by the time a button is
    // clicked. The text pointers in the copy stay valid, as string literals live as long as the
    // program.
    connect(f.button, &QPushButton::clicked, this,
            [this, f] { simple(f.call, QString::fromUtf8(f.success), QString::fromUtf8(f.failure)); });
  }
}

// Needs the complete Ui::At88sc102Dlg to destroy ui_, hence its place here and not in the header.
At88sc102Dlg::~At88sc102Dlg() = default;

// The status returned by the call alone decides between the two messages; no field is changed. Use
// it for operations that bring back nothing but a status.
void At88sc102Dlg::simple(std::function<int16_t(int32_t)> call, const QString &success,
                          const QString &failure) {
  const int32_t h = handle();
  // The capture by value copies the call and both texts, although the texts come in by reference:
  // callers pass temporaries that would not outlive a job run later.
  run([=] { return OperationResult{.message = statusMessage(call(h), success, failure)}; });
}

// Two answers are told apart here. The status says whether the check could be made at all, and the
// first reply byte gives its outcome: 0 means an AT88SC102, any other value a different card.
void At88sc102Dlg::checkCard() {
  const int32_t h = handle();
  run([=] {
    uint8_t answer[kReplyArea] = {};
    const int16_t st = at88sc102_is102(h, answer);
    if (st != 0)
      return OperationResult{.message = QStringLiteral("102测卡失败，错误号：%1.\r\n").arg(errorNumber(st))};
    if (answer[0] != 0) return OperationResult{.message = QStringLiteral("该卡片不是AT88SC102卡!\r\n")};
    return OperationResult{.message = QStringLiteral("102卡片测试成功，该卡片是AT88SC102卡!\r\n")};
  });
}

// Checks a code field against the type chosen in 1128, in the order empty, too short, illegal
// characters. Each refusal is shown here, so a caller that gets nullopt just returns.
std::optional<QByteArray> At88sc102Dlg::codeInput(QLineEdit *field, const QString &emptyMessage,
                                                  const QString &illegalMessage) {
  const int size = codeBytes(ui_->ctl1128->currentIndex());
  const QString text = field->text().trimmed();
  if (text.isEmpty()) {
    inputError(emptyMessage, field);
    return std::nullopt;
  }
  // Two hex digits make a byte: the zone 1 code with its 6 bytes needs at least 12 characters, the
  // 2-byte card code 4. Longer text passes this test, and hexBytes is then asked for exactly the
  // size of the code.
  if (text.size() < 2 * size) {
    inputError(QStringLiteral("密码长度有误，密码应为%1字节！").arg(size), field, Mark::Select);
    return std::nullopt;
  }
  auto code = hexBytes(withoutWhiteSpace(text), uint32_t(size));
  if (!code) inputError(illegalMessage, field, Mark::Select);
  return code;
}

// Presents the code typed in 1024 to the card. The type is read from the same list that codeInput
// uses for the length, so the length and the library call chosen below belong together.
void At88sc102Dlg::verifyCode() {
  const int type = ui_->ctl1128->currentIndex();
  const auto code =
      codeInput(ui_->ctl1024, QStringLiteral("校验的密码不能为空!"), QStringLiteral("校验的密码含非法字符!"));
  if (!code) return;
  const int32_t h = handle();
  run([=] {
    uint8_t bytes[6] = {};  // zone 1's check may write its reply back
    // Six bytes hold the longest code that codeBytes allows. A shorter code fills the front and
    // leaves zeros behind it.
    std::copy(code->begin(), code->end(), bytes);
    const int16_t st = type == 0   ? at88sc102_pwd_check(h, bytes)
                       : type == 1 ? at88sc102_ua1_epwd_check(h, bytes)
                                   : at88sc102_ua2_epwd_check(h, bytes);
    return OperationResult{.message = statusMessage(st, QStringLiteral("密码校验成功!\r\n"),
                                                    QStringLiteral("密码校验失败，错误号：%1.\r\n"))};
  });
}

void At88sc102Dlg::readCode() {
  const int type = ui_->ctl1128->currentIndex();
  const int32_t h = handle();
  // The job only passes this pointer on in its result; it does not touch the widget itself.
  QLineEdit *field = ui_->ctl1130;
  run([=] {
    uint8_t code[kReplyArea] = {};
    const int16_t st = type == 0   ? at88sc102_pwd_read(h, code)
                       : type == 1 ? at88sc102_ua1_epwd_read(h, code)
                                   : at88sc102_ua2_epwd_read(h, code);
    // The field is emptied on failure so that a code read earlier is not taken for the answer to
    // this attempt.
    if (st != 0)
      return OperationResult{.message = QStringLiteral("读取密码失败，错误号：%1.\r\n").arg(errorNumber(st)),
                             .fields = {{field, QString()}}};
    // Only the front of the reply area belongs to the code: 2, 6 or 4 bytes for types 0, 1 and 2.
    return OperationResult{.message = QStringLiteral("读取密码成功!\r\n"),
                           .fields = {{field, hexText(code, size_t(codeBytes(type)))}}};
  });
}

// Replaces the code of the chosen type with the one in 1028, under the same length and character
// checks as verifyCode.
void At88sc102Dlg::changeCode() {
  const int type = ui_->ctl1128->currentIndex();
  const auto code =
      codeInput(ui_->ctl1028, QStringLiteral("新的密码不能为空!"), QStringLiteral("新的密码含非法字符!"));
  if (!code) return;
  const int32_t h = handle();
  run([=] {
    // The job owns its own copy of the code, which keeps this pointer valid for the length of the
    // call.
    const auto *bytes = reinterpret_cast<const uint8_t *>(code->constData());
    const int16_t st = type == 0   ? at88sc102_pwd_modify(h, bytes)
                       : type == 1 ? at88sc102_ua1_epwd_modify(h, bytes)
                                   : at88sc102_ua2_epwd_modify(h, bytes);
    return OperationResult{.message = statusMessage(st, QStringLiteral("密码更改成功!\r\n"),
                                                    QStringLiteral("密码更改失败，错误号：%1.\r\n"))};
  });
}

// Shared by both counters. The library returns the count in a single byte, shown in decimal; on
// failure the field is emptied, so an old count does not stay beside the error message.
void At88sc102Dlg::readCounter(int16_t (*call)(int32_t, uint8_t *), QLineEdit *field, const QString &success,
                               const QString &failure) {
  const int32_t h = handle();
  run([=] {
    uint8_t count = 0;
    const int16_t st = call(h, &count);
    return OperationResult{.message = statusMessage(st, success, failure),
                           .fields = {{field, st == 0 ? QString::number(count) : QString()}}};
  });
}

void At88sc102Dlg::readErrorCount() {
  readCounter(at88sc102_pwd_errorcount, ui_->ctl1027, QStringLiteral("获取密码错误次数成功!\r\n"),
              QStringLiteral("获取密码错误次数失败，错误号：%1.\r\n"));
}

void At88sc102Dlg::readEraseCount() {
  readCounter(at88sc102_ua2_fusecount, ui_->ctl1023, QStringLiteral("获取Ez2擦除密码错误次数成功!\r\n"),
              QStringLiteral("获取Ez2擦除密码错误次数失败，错误号：%1.\r\n"));
}

// Checks the address before the length, so with both wrong only the address is reported. The
// length limit of 64 matches the data buffer in the job; raise one and the other has to follow.
void At88sc102Dlg::readData() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address || uint8_t(*address) > 63)
    return inputError(QStringLiteral("数据地址输入有误！"), ui_->ctl1022, Mark::Select);
  const auto length = decimalField(ui_->ctl1134->text());
  if (!length || uint8_t(*length) == 0 || uint8_t(*length) > 64)
    return inputError(QStringLiteral("读数据长度输入有误(1-64)！"), ui_->ctl1134, Mark::Select);
  // Index 1 is zone 2; any other index is treated as zone 1.
  const bool zone2 = ui_->ctl1132->currentIndex() == 1;
  const auto start = uint8_t(*address), count = uint8_t(*length);
  const int32_t h = handle();
  QPlainTextEdit *field = ui_->ctl1082;
  run([=] {
    uint8_t data[64] = {};
    const int16_t st =
        zone2 ? at88sc102_ua2_readdata(h, start, count, data) : at88sc102_ua1_readdata(h, start, count, data);
    return OperationResult{.message = statusMessage(st, QStringLiteral("读取数据成功!\r\n"),
                                                    QStringLiteral("读取数据失败，错误号：%1.\r\n")),
                           .fields = {{field, st == 0 ? byteText(data, count) : QString()}}};
  });
}

// Gives the bytes to write, as many as the length field says. Like codeInput it shows its own
// refusals and returns nullopt after them.
std::optional<QByteArray> At88sc102Dlg::dataInput() {
  const auto length = decimalField(ui_->ctl1134->text());
  if (!length || uint8_t(*length) == 0) {
    inputError(QStringLiteral("数据长度输入有误！"), ui_->ctl1134, Mark::Select);
    return std::nullopt;
  }
  const QString text = ui_->ctl1083->toPlainText().trimmed();
  if (text.isEmpty()) {
    inputError(QStringLiteral("写入的数据不能为空!"), ui_->ctl1083);
    return std::nullopt;
  }
  const auto count = uint8_t(*length);
  // Half the characters is the number of bytes the text can supply. With a length of 8, ten digits
  // give 5 and are refused, sixteen give 8 and pass. The length field is the one selected, since
  // lowering it also cures the mismatch.
  const auto half = int(text.size() / 2);
  if (half < count) {
    inputError(QStringLiteral("数据长度有误(数据长度：%1大于写入的数据长度:%2)！").arg(count).arg(half),
               ui_->ctl1134, Mark::Select);
    return std::nullopt;
  }
  auto data = hexBytes(withoutWhiteSpace(text), count);
  if (!data) inputError(QStringLiteral("写入的数据含非法字符！"), ui_->ctl1083, Mark::Select);
  return data;
}

// The address is tested first and dataInput afterwards, so one click shows one refusal at most.
void At88sc102Dlg::changeData() {
  const auto address = decimalField(ui_->ctl1022->text());
  if (!address) return inputError(QStringLiteral("数据地址输入有误！"), ui_->ctl1022, Mark::Select);
  const auto data = dataInput();
  if (!data) return;
  const bool zone2 = ui_->ctl1132->currentIndex() == 1;
  // Counts from 1 like the library argument. Only the zone 2 call takes it; for zone 1 the value
  // is read but not used.
  const auto ec = uint8_t(ui_->ctl1135->currentIndex() + 1);
  const auto start = uint8_t(*address), count = uint8_t(data->size());
  const int32_t h = handle();
  run([=] {
    // Points into the job's own copy of the data, which lives until the call has returned.
    const auto *bytes = reinterpret_cast<const uint8_t *>(data->constData());
    const int16_t st = zone2 ? at88sc102_ua2_modifydata(h, ec, start, count, bytes)
                             : at88sc102_ua1_modifydata(h, start, count, bytes);
    return OperationResult{.message = statusMessage(st, QStringLiteral("写数据成功!\r\n"),
                                                    QStringLiteral("写数据失败，错误号:%1.\r\n"))};
  });
}

// The erase calls take no address or length, so those fields play no part here. As with
// changeData, the value from 1135 matters for zone 2 only.
void At88sc102Dlg::eraseData() {
  const bool zone2 = ui_->ctl1132->currentIndex() == 1;
  const auto ec = uint8_t(ui_->ctl1135->currentIndex() + 1);
  simple([zone2, ec](int32_t h) { return zone2 ? at88sc102_ua2_clrdata(h, ec) : at88sc102_ua1_clrdata(h); },
         QStringLiteral("擦除用户区数据成功!\r\n"), QStringLiteral("擦除用户区数据失败，错误号:%1.\r\n"));
}

}  // namespace vexa::demo
