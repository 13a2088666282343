// SPDX-License-Identifier: GPL-3.0-or-later
/* The framed protocol between the serial backend and the bridge's firmware, shared by both
 * (C for the firmware, C++ for the host). The serial line runs at 115200 baud, 8N1, without flow
 * control; every message starts with its type byte, and its length follows from the type (a
 * DATA message carries its count), so neither side needs escaping.
 *
 * Board to host:
 *   HELLO  F0 'T' 'B' major minor room_hi room_lo   after every reset and in answer to SYNC:
 *                                                   the firmware's version and the room of its
 *                                                   send queue, which is the host's whole credit
 *   KEY    F1 byte                                  a byte the keypad sent, parity and stop bit
 *                                                   good, in the order it came
 *   CREDIT F2 count                                 count (1..255) more bytes of room: the
 *                                                   keypad took them, or they were dropped
 *   ERROR  F3 code byte                             a fault on the wire (codes below) and the
 *                                                   byte it concerns (0 when none)
 *
 * Host to board:
 *   DATA   D0 count bytes...                        count (1..255) bytes for the keypad, in
 *                                                   order; the host never sends more bytes than
 *                                                   it has credit for
 *   SYNC   D1                                       drop the send queue and answer HELLO (a
 *                                                   board that did not reset on open)
 *
 * The host starts with no credit: it waits for HELLO (a board resets when its port opens and
 * announces itself once its bootloader is done), and takes the room HELLO gives as its credit.
 * After an error while sending, the board drops the rest of its send queue and gives back the
 * credit for it, so that nothing is sent into a wire that just failed. */
#ifndef TASTRA_BRIDGE_PROTOCOL_H
#define TASTRA_BRIDGE_PROTOCOL_H

#define TB_BAUD 115200UL
#define TB_VERSION_MAJOR 1
#define TB_VERSION_MINOR 0

/* Board to host. */
#define TB_HELLO 0xF0
#define TB_HELLO_SIZE 7
#define TB_HELLO_MAGIC0 'T'
#define TB_HELLO_MAGIC1 'B'
#define TB_KEY 0xF1
#define TB_CREDIT 0xF2
#define TB_ERROR 0xF3

/* Host to board. */
#define TB_DATA 0xD0
#define TB_DATA_MAX 255
#define TB_SYNC 0xD1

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

#endif
