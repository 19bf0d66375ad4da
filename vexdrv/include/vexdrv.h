/* vexdrv: driver library for Vexa smart-card readers (USB HID or serial).
 *
 * Every function but open_device and set_kb_type returns a ReaderStatus:
 * 0 on success, a negative library code (enum below), or the reader's own
 * nonzero status word negated and cut to 16 bits. Output buffers are written
 * only on success. The library holds process-wide state: one reader, one
 * call at a time per process.
 *
 * "max N" beside an output gives the most bytes the function can write
 * there; size your buffers from it.
 */
#ifndef VEXDRV_H
#define VEXDRV_H

#include <stdint.h>

#include "vexdrv_status.h"

#if defined(_WIN32) && !defined(_WIN64)
#define VEXDRV_CALL __stdcall
#else
#define VEXDRV_CALL
#endif

#if defined(_WIN32)
/* vexdrv.dll exports these names through its module-definition file; callers
 * link its import library (vexdrv.lib, libvexdrv.dll.a). */
#define VEXDRV_API
#else
#define VEXDRV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum ReaderStatusCode {
#define VEXDRV_ENUM_ENTRY(code, name, text) name = (code),
  VEXDRV_STATUS_LIST(VEXDRV_ENUM_ENTRY)
#undef VEXDRV_ENUM_ENTRY
};
typedef int16_t ReaderStatus;
typedef int32_t DeviceHandle;

/* ---- Reader: handle and device commands ---------------------------------
 * open_device: USB first (in the order of the known reader IDs), then serial
 * port `port` (0-31, low byte) at `baud`. Returns > 1 for an open reader,
 * 0 for none, -19..-23 when the serial port could not be opened. */
VEXDRV_API int32_t VEXDRV_CALL open_device(int32_t port, int32_t baud);
/* Closes only handles this library opened; -1 for any other value. */
VEXDRV_API int16_t VEXDRV_CALL close_device(int32_t handle);
/* version: max 100 bytes, no terminator added. */
VEXDRV_API int16_t VEXDRV_CALL get_version(int32_t handle, uint8_t *length, uint8_t *version);
VEXDRV_API int16_t VEXDRV_CALL dev_beep(int32_t handle, uint8_t duration, uint8_t interval, uint8_t count);
VEXDRV_API int16_t VEXDRV_CALL dev_disp(int32_t handle, uint8_t state);
VEXDRV_API int16_t VEXDRV_CALL dev_setbaud(int32_t handle, uint8_t code);
VEXDRV_API int16_t VEXDRV_CALL dev_cardstate(int32_t handle, uint8_t *state);
VEXDRV_API int16_t VEXDRV_CALL dev_writesnr(int32_t handle, uint8_t length, const uint8_t *serial);
/* serial: exactly `length` bytes (1-20). */
VEXDRV_API int16_t VEXDRV_CALL dev_readsnr(int32_t handle, uint8_t length, uint8_t *serial);
/* data: exactly `length` bytes (1-200). */
VEXDRV_API int16_t VEXDRV_CALL dev_readeeprom(int32_t handle, uint16_t address, uint16_t length,
                                              uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL dev_writeeeprom(int32_t handle, uint16_t address, uint16_t length,
                                               const uint8_t *data);

/* ---- LCD ---------------------------------------------------------------- *
 * lcd_display_string: row 0-3, column 0-14, length 0..16 - column text bytes
 * (single bytes up to 0xA0, GB2312 pairs above); one 8x16 cell per byte. */
VEXDRV_API int16_t VEXDRV_CALL lcd_display_string(int32_t handle, int16_t row, int16_t column, int16_t length,
                                                  const uint8_t *text);
VEXDRV_API int16_t VEXDRV_CALL lcd_clear(int32_t handle);

/* ---- DES and triple DES on the host (ECB, zero padding) ------------------ *
 * des_/des3_: length 1-16 (its low byte), out: exactly length bytes (max 16).
 * rf_: out: length rounded up to whole 8-byte blocks (max 65536 bytes).
 * key: 8 bytes, 16 for des3_ (K1, K2, K1). */
VEXDRV_API int16_t VEXDRV_CALL des_encrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                           uint8_t *out);
VEXDRV_API int16_t VEXDRV_CALL des_decrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                           uint8_t *out);
VEXDRV_API int16_t VEXDRV_CALL des3_encrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                            uint8_t *out);
VEXDRV_API int16_t VEXDRV_CALL des3_decrypt(const uint8_t *key, const uint8_t *data, uint8_t length,
                                            uint8_t *out);
VEXDRV_API int16_t VEXDRV_CALL rf_encrypt(const uint8_t *key, const uint8_t *data, uint16_t length,
                                          uint8_t *out);
VEXDRV_API int16_t VEXDRV_CALL rf_decrypt(const uint8_t *key, const uint8_t *data, uint16_t length,
                                          uint8_t *out);

/* ---- Hex text ------------------------------------------------------------ *
 * hex_asc text: 2 * length digits and a NUL (2 * length + 1 chars).
 * asc_hex data: length bytes and a 0x00 (length + 1 bytes) on success. */
VEXDRV_API int16_t VEXDRV_CALL hex_asc(const uint8_t *data, char *text, uint32_t length);
VEXDRV_API int16_t VEXDRV_CALL asc_hex(const char *text, uint8_t *data, uint32_t length);

/* ---- Mifare Classic (contactless unit) ----------------------------------- */
VEXDRV_API int16_t VEXDRV_CALL rf_reset(int32_t handle);
/* snr: max 100 bytes, as the reader sends them (4 for Mifare Classic). */
VEXDRV_API int16_t VEXDRV_CALL rf_card(int32_t handle, uint8_t mode, uint8_t *snr);
VEXDRV_API int16_t VEXDRV_CALL rf_authentication_key(int32_t handle, uint8_t keymode, uint8_t block,
                                                     const uint8_t *key);
/* data: exactly 16 bytes; a reply of any other size fails. */
VEXDRV_API int16_t VEXDRV_CALL rf_read(int32_t handle, uint8_t block, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL rf_write(int32_t handle, uint8_t block, const uint8_t *data);
/* text: 33 chars (16 bytes as hex + NUL). rf_write_hex uses the first 32 digits; fewer, or a
   non-digit among them, gives -1 and sends nothing. */
VEXDRV_API int16_t VEXDRV_CALL rf_read_hex(int32_t handle, uint8_t block, char *text);
VEXDRV_API int16_t VEXDRV_CALL rf_write_hex(int32_t handle, uint8_t block, const char *text);
VEXDRV_API int16_t VEXDRV_CALL rf_initval(int32_t handle, uint8_t block, uint32_t value);
/* value: 4 bytes. -49 when the read fails, -19 for a malformed value block. */
VEXDRV_API int16_t VEXDRV_CALL rf_readval(int32_t handle, uint8_t block, uint32_t *value);
/* Read the value, check (-49 unreadable, -50 overflow, -51 insufficient; nothing sent), change,
   transfer back into the same block. */
VEXDRV_API int16_t VEXDRV_CALL rf_increment(int32_t handle, uint8_t block, uint32_t amount);
VEXDRV_API int16_t VEXDRV_CALL rf_decrement(int32_t handle, uint8_t block, uint32_t amount);
VEXDRV_API int16_t VEXDRV_CALL rf_transfer(int32_t handle, uint8_t block);
VEXDRV_API int16_t VEXDRV_CALL rf_restore(int32_t handle, uint8_t block);
VEXDRV_API int16_t VEXDRV_CALL rf_halt(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL rf_terminal(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL rf_desele(int32_t handle);

/* ---- Contact CPU and SAM cards ------------------------------------------- */
/* slot 0 user slot, 1-4 SAM 1-4. atrlen/resplen read 0 after any failure. */
/* atr: max 100 bytes. */
VEXDRV_API int16_t VEXDRV_CALL ICC_Reset(int32_t handle, uint8_t slot, uint8_t *atr, uint8_t *atrlen);
VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn(int32_t handle, uint8_t slot, uint8_t *atr, uint8_t *atrlen);
VEXDRV_API int16_t VEXDRV_CALL ICC_Reset_Baud(int32_t handle, uint8_t slot, uint8_t baud, uint8_t *atr,
                                              uint8_t *atrlen);
VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn_Baud(int32_t handle, uint8_t slot, uint8_t baud, uint8_t *atr,
                                                uint8_t *atrlen);
/* text: max 201 chars (100 bytes as hex + NUL). */
VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOn_hex(int32_t handle, uint8_t slot, char *text, uint8_t *atrlen);
/* cmdlen 1-997 (else -19, nothing sent); resp: max 1000 bytes. */
VEXDRV_API int16_t VEXDRV_CALL ICC_CommandExchange(int32_t handle, uint8_t slot, const uint8_t *cmd,
                                                   uint16_t cmdlen, uint8_t *resp, uint16_t *resplen);
/* cmdtext: 1-297 bytes as hex (odd last digit ignored); resptext: max 601 chars (300 bytes + NUL). */
VEXDRV_API int16_t VEXDRV_CALL ICC_CommandExchange_hex(int32_t handle, uint8_t slot, const char *cmdtext,
                                                       char *resptext);
VEXDRV_API int16_t VEXDRV_CALL ICC_PowerOff(int32_t handle, uint8_t slot);
VEXDRV_API int16_t VEXDRV_CALL contact_select(int32_t handle, uint8_t cardtype);
/* kind: 1 byte (3 SLE4428, 4 SLE4442, 255 none); -20 for an unknown card. */
VEXDRV_API int16_t VEXDRV_CALL contact_verify(int32_t handle, uint8_t *kind);

/* ---- Contactless CPU cards ----------------------------------------------- */
/* uid, ats: max 97 bytes each (97 together); atrlen reads 0 after a failure. */
VEXDRV_API int16_t VEXDRV_CALL OpenCard(int32_t handle, uint8_t mode, uint8_t *uid, uint8_t *ats,
                                        uint8_t *atrlen);
/* uidtext, atstext: max 195 chars each (97 bytes as hex + NUL). */
VEXDRV_API int16_t VEXDRV_CALL OpenCard_hex(int32_t handle, uint8_t mode, char *uidtext, char *atstext,
                                            uint8_t *atrlen);
/* uid: max 97 bytes. */
VEXDRV_API int16_t VEXDRV_CALL Open_Card(int32_t handle, uint8_t mode, uint8_t *uid);
/* ats: max 97 bytes. Sends nothing; -53 before the first successful Open_Card. */
VEXDRV_API int16_t VEXDRV_CALL Reset_Card(int32_t handle, uint8_t *ats, uint8_t *atrlen);
/* cmdlen 1-297 (else -19, nothing sent); resp: max 300 bytes. */
VEXDRV_API int16_t VEXDRV_CALL ExchangePro(int32_t handle, const uint8_t *cmd, uint16_t cmdlen, uint8_t *resp,
                                           uint16_t *resplen);
/* cmdtext: 1-297 bytes as hex (odd last digit ignored); resptext: max 601 chars (300 bytes + NUL). */
VEXDRV_API int16_t VEXDRV_CALL ExchangePro_hex(int32_t handle, const char *cmdtext, char *resptext);
VEXDRV_API int16_t VEXDRV_CALL CloseCard(int32_t handle);

/* ---- SLE4442 / SLE4428 --------------------------------------------------- */
/* answer: 1 byte (0 yes, 1 no, 255 no card). */
VEXDRV_API int16_t VEXDRV_CALL sle4442_is42(int32_t handle, uint8_t *answer);
/* data: max `length` bytes (address + length <= 256). */
VEXDRV_API int16_t VEXDRV_CALL sle4442_read(int32_t handle, uint8_t address, uint16_t length, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4442_write(int32_t handle, uint8_t address, uint16_t length,
                                             const uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4442_probit_write(int32_t handle, uint8_t address, uint16_t length,
                                                    const uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_check(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_modify(int32_t handle, const uint8_t *pwd);
/* data (pwd_read, errcount_read, probit_read): max 100 bytes, as the reader sends them. */
VEXDRV_API int16_t VEXDRV_CALL sle4442_pwd_read(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4442_errcount_read(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4442_probit_read(int32_t handle, uint8_t *length, uint8_t *data);
/* answer: 1 byte (0 yes, 1 no). */
VEXDRV_API int16_t VEXDRV_CALL sle4428_is28(int32_t handle, uint8_t *answer);
/* data: max `length` bytes (1-1024, address + length <= 1024). */
VEXDRV_API int16_t VEXDRV_CALL sle4428_read(int32_t handle, uint16_t address, uint16_t length, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4428_write(int32_t handle, uint16_t address, uint16_t length,
                                             const uint8_t *data);
/* data: max 2 x `length` bytes (two per address). */
VEXDRV_API int16_t VEXDRV_CALL sle4428_probit_readdata(int32_t handle, uint16_t address, uint16_t length,
                                                       uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4428_probit_writedata(int32_t handle, uint16_t address, uint16_t length,
                                                        const uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL sle4428_pwd_check(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL sle4428_pwd_modify(int32_t handle, const uint8_t *pwd);

/* ---- AT88SC102 ------------------------------------------------------------ */
/* data (is102, pwd_read, ua1/ua2_epwd_read): max 100 bytes, as the reader sends them. */
VEXDRV_API int16_t VEXDRV_CALL at88sc102_is102(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_check(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_modify(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_read(int32_t handle, uint8_t *data);
/* count (pwd_errorcount, ua2_fusecount): 1 byte. */
VEXDRV_API int16_t VEXDRV_CALL at88sc102_pwd_errorcount(int32_t handle, uint8_t *count);
/* pwd: 6 bytes in; on success the reply (max 6 bytes) is written back, if any. */
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_check(int32_t handle, uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_check(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_modify(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_modify(int32_t handle, const uint8_t *pwd);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_epwd_read(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_epwd_read(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_fusecount(int32_t handle, uint8_t *count);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_probit_clr(int32_t handle, uint8_t bit);
/* data: max `length` bytes (address 0-63, length 1-64). */
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_readdata(int32_t handle, uint8_t address, uint8_t length,
                                                      uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_readdata(int32_t handle, uint8_t address, uint8_t length,
                                                      uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_modifydata(int32_t handle, uint8_t address, uint8_t length,
                                                        const uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_modifydata(int32_t handle, uint8_t mode, uint8_t address,
                                                        uint8_t length, const uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua1_clrdata(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_ua2_clrdata(int32_t handle, uint8_t mode);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_Anafuse(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_Anafuse_cancel(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_fuse_issuerfuse(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL at88sc102_fuse_ec2enfuse(int32_t handle);

/* ---- PIN pad -------------------------------------------------------------- */
VEXDRV_API int16_t VEXDRV_CALL zq_kb_open(int32_t port, int32_t baud);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_close(int32_t handle);
VEXDRV_API void VEXDRV_CALL set_kb_type(int32_t kbtype);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_settimeout(int32_t handle, uint8_t seconds);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_setpasslen(int32_t handle, uint8_t length);
/* Key numbers 0-15 are also kept in the library's key store; larger ones are sent, not kept. */
VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloadmainkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                     const char *keytext);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloaduserkey(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                     uint8_t workkey, const char *keytext);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_downloaduserkey_nb(int32_t handle, int32_t algorithm, uint8_t mainkey,
                                                        uint8_t workkey, const char *keytext);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_activekey(int32_t handle, int32_t mainkey, int32_t workkey);
/* pin: max 16 bytes, no terminator added (clear the buffer first). */
VEXDRV_API int16_t VEXDRV_CALL zq_kb_getpin(int32_t handle, int32_t prompt, uint8_t *pin);
/* pinblock: max 33 chars (16 bytes as hex + NUL; 17 for an 8-byte PIN block). */
VEXDRV_API int16_t VEXDRV_CALL zq_kb_getenpin(int32_t handle, int32_t prompt, const char *cardtext,
                                              char *pinblock);
VEXDRV_API int16_t VEXDRV_CALL zq_kb_getenpin_nb(int32_t handle, int32_t prompt, uint8_t workkey,
                                                 char *pinblock);
/* out: `length` bytes (1-16). Triple DES under a 16-byte work key, single DES under an 8-byte one;
   -19 when the active work-key number is above 15. */
VEXDRV_API int16_t VEXDRV_CALL pwd_decrypt(const uint8_t *data, uint8_t length, uint8_t *out);

/* ---- Card dispenser, record and 2.4 GHz card unit -------------------------- */
VEXDRV_API int16_t VEXDRV_CALL return_card(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL open_record(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL close_record(int32_t handle);
VEXDRV_API int16_t VEXDRV_CALL magnetic_gate_test(int32_t handle, uint8_t value);
VEXDRV_API int16_t VEXDRV_CALL motor_test(int32_t handle, uint8_t value, uint8_t value2);
/* status (Query_status, AGING_test): the first reply byte. */
VEXDRV_API int16_t VEXDRV_CALL Query_status(int32_t handle, uint16_t *status);
VEXDRV_API int16_t VEXDRV_CALL AGING_test(int32_t handle, uint8_t value, uint16_t *status);
/* data: max 300 bytes. */
VEXDRV_API int16_t VEXDRV_CALL nt_record(int32_t handle, uint32_t value, uint8_t *data);
/* cmdlen 1-997 (else -19, nothing sent); resp: max 1000 bytes; resplen reads 0 after a failure. */
VEXDRV_API int16_t VEXDRV_CALL ds_command_trn(int32_t handle, const uint8_t *cmd, uint16_t cmdlen,
                                              uint8_t *resp, uint16_t *resplen);
/* data: max 20 bytes; Get_CARD_ID_hex text: max 41 chars (20 bytes as hex + NUL). */
VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID(int32_t handle, uint8_t *data);
VEXDRV_API int16_t VEXDRV_CALL Get_CARD_ID_hex(int32_t handle, char *text);

#ifdef __cplusplus
}
#endif

#endif /* VEXDRV_H */
