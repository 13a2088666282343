// SPDX-License-Identifier: GPL-3.0-or-later
/* The protocol between the serial backend and the bridge's firmware, shared by both (C for the
 * firmware, C++ for the host). The serial line runs at 115200 baud, 8N1, without flow control.
 *
 * Framing. Every message goes on the line as one frame: the message, its CRC-16 (CCITT: poly
 * 0x1021, initial 0xFFFF, high byte first), all COBS-encoded so that no 0x00 is left in it, then
 * a 0x00. A receiver that lost or took a wrong byte finds the next message at the next 0x00; a
 * frame whose CRC, length or COBS coding is wrong is never acted on. A sender may put a 0x00
 * before a frame (an empty frame is ignored), which ends any frame the other side still holds.
 *
 * A message is its type, a sequence number, and (board to host only) an acknowledge, then its
 * payload:
 *
 * Board to host: type seq ack payload
 *   HELLO  F0 'T' 'B' major minor room_hi room_lo    after every reset and in answer to SYNC:
 *             cause khz_hi khz_lo lines              the firmware's version, the room of its send
 *                                                    queue (the host's whole credit), the reset
 *                                                    cause (TB_RESET_*), the clock the firmware
 *                                                    was built for in kHz, and the PS/2 lines as
 *                                                    they were with both released (TB_LINE_*)
 *   KEY    F1 bytes (1..TB_KEY_MAX)                   bytes the keypad sent, parity and stop bit
 *                                                    good, in the order they came
 *   CREDIT F2 count                                  count (1..255) more bytes of room: the
 *                                                    keypad took them, or they were dropped
 *   ERROR  F3 code byte                              a fault on the wire (codes below) and the
 *                                                    byte it concerns (0 when none)
 *   RESEND F4                                        a message from the host failed its check,
 *                                                    or one is missing: send again from ack
 *   ACK    F5                                        a message came twice; it was dropped
 * seq counts the board's messages from 0 at HELLO; the host fails the job on a gap or a frame
 * that fails its check (a keypad's bytes cannot be asked for again). ack is the sequence number
 * of the next DATA message the board expects: every one before it was taken.
 *
 * Host to board: type seq payload
 *   DATA   D0 bytes (1..255)                         bytes for the keypad, in order; the host
 *                                                    never sends more bytes than it has credit
 *                                                    for, and keeps each message until acked
 *   SYNC   D1                                        drop the send queue and answer HELLO (a
 *                                                    board that did not reset on open); taken
 *                                                    whatever its seq and whatever came before
 * The board takes DATA messages in sequence only, each exactly once: one with the expected seq
 * is taken; one before it is a duplicate, dropped and answered with ACK; one after it (a gap)
 * is dropped and answered with RESEND, once until the gap is closed. The host answers RESEND
 * by sending every message it keeps from ack on again, so each byte reaches the keypad once,
 * in order. DATA starts at seq 0 after each HELLO.
 *
 * The host starts with no credit: it waits for HELLO (a board resets when its port opens and
 * announces itself once its bootloader is done), and takes the room HELLO gives as its credit.
 * After any failed send on the wire, and after DATA beyond the credit, the board sends nothing
 * more to the keypad until the host's next SYNC: it drops its send queue and every DATA message
 * that comes, and gives their credit back. */
#ifndef TASTRA_BRIDGE_PROTOCOL_H
#define TASTRA_BRIDGE_PROTOCOL_H

#include <stdint.h>

#define TB_BAUD 115200UL
#define TB_VERSION_MAJOR 2
#define TB_VERSION_MINOR 0
#define TB_CLOCK_KHZ 16000u /* the clock of the boards the firmware is for */

/* Board to host. */
#define TB_HELLO 0xF0
#define TB_HELLO_PAYLOAD 10
#define TB_HELLO_MAGIC0 'T'
#define TB_HELLO_MAGIC1 'B'
#define TB_KEY 0xF1
#define TB_KEY_MAX 16
#define TB_CREDIT 0xF2
#define TB_ERROR 0xF3
#define TB_RESEND 0xF4
#define TB_ACK 0xF5
#define TB_BOARD_HEADER 3 /* type, seq, ack */

/* Host to board. */
#define TB_DATA 0xD0
#define TB_DATA_MAX 255
#define TB_SYNC 0xD1
#define TB_HOST_HEADER 2 /* type, seq */

#define TB_CRC_SIZE 2
/* The longest frame on the line, its 0x00 included: DATA's 255 bytes with header and CRC, and
 * COBS's code bytes. */
#define TB_FRAME_MAX (TB_HOST_HEADER + TB_DATA_MAX + TB_CRC_SIZE + 3)

/* HELLO's reset cause: the reset flags of the chip, as it kept them (a bootloader may clear
 * them: then none is set). */
#define TB_RESET_POWER 0x01
#define TB_RESET_PIN 0x02
#define TB_RESET_BROWN_OUT 0x04
#define TB_RESET_WATCHDOG 0x08

/* HELLO's lines: set when the line was high with both ends letting go of it. */
#define TB_LINE_CLOCK_HIGH 0x01
#define TB_LINE_DATA_HIGH 0x02

/* Error codes. */
#define TB_ERR_PARITY 1   /* a keypad byte with a wrong parity or stop bit: not forwarded */
#define TB_ERR_NO_CLOCK 2 /* the keypad did not clock after a request to send: absent */
#define TB_ERR_NO_ACK 3   /* the keypad took a byte but did not acknowledge it */
#define TB_ERR_STALLED 4  /* the keypad stopped clocking in the middle of a byte */
#define TB_ERR_OVERRUN 5  /* the host sent more than its credit, or a malformed message */
#define TB_ERR_LOST 6     /* keypad bytes were lost: the board could not pass them on in time */

/* Time limits of the PS/2 wire, in microseconds. */
#define TB_INHIBIT_US 120UL       /* the clock held low before a request to send (>= 100) */
#define TB_FIRST_CLOCK_US 15000UL /* the keypad starts clocking after a request to send */
#define TB_BYTE_US 2000UL         /* one whole byte, either way, once it started */

#define TB_CRC_INIT 0xFFFFu

/* One byte into a CRC-16/CCITT, bit by bit: no table in the board's RAM or flash. Run over a
 * message and its own CRC it gives 0. */
static inline uint16_t TbCrcAdd(uint16_t crc, uint8_t byte) {
    crc ^= (uint16_t)((uint16_t)byte << 8);
    for (uint8_t bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000u) ? (uint16_t)((uint16_t)(crc << 1) ^ 0x1021u) : (uint16_t)(crc << 1);
    return crc;
}

#endif
