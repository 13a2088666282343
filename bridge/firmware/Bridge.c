// SPDX-License-Identifier: GPL-3.0-or-later
/* The bridge's firmware: an ATmega328P at 16 MHz between a USB serial chip (the UART, 115200 8N1)
 * and a keypad's PS/2 socket (clock on PD2/INT0, data on PD4). It is the host of the PS/2 wire
 * and speaks the framed protocol of BridgeProtocol.h with the computer.
 *
 * The wire is served by two interrupts: INT0 on every falling clock edge, and Timer1's compare
 * match A as the one deadline the wire has at any time (the rest of a request to send, the next
 * clock edge of a keypad's byte, or the time-out of a byte of ours). Timer1's count also stamps
 * the keypad's clock edges, so that a glitch is told from a bit. The main loop only moves bytes
 * between the rings and sleeps otherwise, so no wait of the wire depends on it. */
#include "BridgeProtocol.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>
#include <util/delay.h>

/* ---- Sizes ---------------------------------------------------------------------------------- */

/* The send queue takes what RAM allows after the rings, the variables and a stack of a few
 * hundred bytes; a frame longer than the queue streams through it on credit. */
#define SEND_QUEUE_SIZE 1600u
#define HOST_RING_SIZE 64u /* bytes from the computer, between the UART interrupt and the loop */
#define OUT_RING_SIZE 64u  /* bytes to the computer */
#define EVENT_RING_SIZE 16u
#define CREDIT_BATCH 32u

/* Timer1 counts at F_CPU / 8: two ticks a microsecond, a full turn in 32.8 ms. */
#define TICKS(us) ((uint16_t)((us) * (F_CPU / 8000000UL)))

/* A keypad clocks at 10 to 16.7 kHz, so its falling edges come 60 to 100 us apart within a byte.
 * An edge sooner than 40 us after the last one is a glitch on the clock line, not a bit; no edge
 * for 120 us means the keypad fell out of step, long before a whole byte's time runs out. */
#define EDGE_MIN_US 40u
#define EDGE_MAX_US 120u

/* A keypad byte with a wrong parity or stop bit is asked for again this often (Resend, 0xFE)
 * before it counts as an error; the keypad sends its byte again within this time. */
#define PS2_RESEND 0xFE
#define RESEND_TRIES 3u
#define RESENT_WAIT_US 15000u

/* ---- The lines ------------------------------------------------------------------------------ */

#define CLOCK_BIT PD2
#define DATA_BIT PD4

/* A line is pulled low by making its pin an output with PORT 0, and released by making it an
 * input with the pull-up on. The order of the two writes keeps the pin from ever driving high:
 * low = PORT off (floating input), then DDR on; release = DDR off (floating input), then PORT on. */
static inline void LineLow(uint8_t bit) {
    PORTD &= (uint8_t)~_BV(bit);
    DDRD |= _BV(bit);
}

static inline void LineRelease(uint8_t bit) {
    DDRD &= (uint8_t)~_BV(bit);
    PORTD |= _BV(bit);
}

static inline uint8_t LineHigh(uint8_t bit) {
    return (PIND & _BV(bit)) != 0;
}

/* ---- State shared with the interrupts ------------------------------------------------------- */

enum WireState {
    kWireIdle,    /* both lines released; a falling clock edge starts a keypad byte */
    kWireReceive, /* a keypad byte is coming in */
    kWireInhibit, /* the clock is held low before a request to send */
    kWireSend,    /* the keypad clocks a byte of ours in */
    kWireRelease, /* a byte is through; the keypad lets go of the lines */
    kWireHold,    /* the clock is held low to bring the keypad back to the start of a byte */
};

/* What the wire reports to the main loop, in the order it happened. */
enum EventKind {
    kEventKey,      /* a good keypad byte */
    kEventKeyError, /* a keypad byte went wrong: code, byte */
    kEventSent,     /* our byte was acknowledged */
    kEventSendError /* our byte failed: code, byte */
};

struct Event {
    uint8_t kind;
    uint8_t code;
    uint8_t byte;
};

static volatile uint8_t wireState = kWireIdle;
static volatile uint8_t bitCount;  /* falling edges seen in this byte */
static volatile uint8_t shift;     /* the byte coming in or going out */
static volatile uint8_t ones;      /* one bits so far, for the parity */
static volatile uint8_t wireByte;  /* the byte being sent, for its report */
static volatile uint16_t deadline; /* Timer1 value of the armed deadline */
static volatile uint8_t deadlineArmed;
static volatile uint16_t releaseStart; /* Timer1 value when the byte went through */
static volatile uint16_t lastEdge;     /* Timer1 value of the keypad's last clock edge taken */

/* Asking the keypad for a byte again: the tries so far for its current byte, the byte as it came
 * (for the report when the tries run out), a Resend waiting for the keypad to let go of the
 * wire, our Resend on the wire (it is no byte of the computer's), and the wait for the keypad's
 * byte after it took our Resend. */
static volatile uint8_t resendTries;
static volatile uint8_t badByte;
static volatile uint8_t resendPending;
static volatile uint8_t resendOnWire;
static volatile uint8_t awaitResent;
/* A send failed on the wire, or the host sent beyond its credit: nothing more goes out until the
 * host's SYNC. Set where the failure is seen, so that no byte starts after it. */
static volatile uint8_t sendFailed;

static struct Event events[EVENT_RING_SIZE];
static volatile uint8_t eventHead, eventTail;
static volatile uint8_t eventsLost;

static uint8_t hostRing[HOST_RING_SIZE];
static volatile uint8_t hostHead, hostTail;
/* One bit a ring place: the byte there follows one the UART lost (overrun, framing error, the
 * ring full), so the frame it belongs to is not whole. */
static volatile uint8_t hostBroken[HOST_RING_SIZE / 8];
static volatile uint8_t hostLost; /* the next byte stored follows a lost one */

static uint8_t outRing[OUT_RING_SIZE];
static volatile uint8_t outHead, outTail;

/* Only the main loop touches the send queue. */
static uint8_t sendQueue[SEND_QUEUE_SIZE];
static uint16_t queueHead, queueCount;

/* Read by the simulator's tests through the ELF's symbols: the highest fill of the send queue
 * since reset, and the keypad bytes that could not be passed on. */
volatile uint16_t bridgeQueueHighWater;
volatile uint16_t bridgeKeyBytesLost;

/* ---- Deadlines (Timer1 compare A) ----------------------------------------------------------- */

/* Called with interrupts off, or from an interrupt. */
static void ArmDeadline(uint16_t ticks) {
    deadline = (uint16_t)(TCNT1 + ticks);
    OCR1A = deadline;
    TIFR1 = _BV(OCF1A);
    deadlineArmed = 1;
}

static void PushEvent(uint8_t kind, uint8_t code, uint8_t byte) {
    const uint8_t next = (uint8_t)((eventHead + 1) % EVENT_RING_SIZE);
    if (next == eventTail) {
        eventsLost = 1;
        return;
    }
    events[eventHead].kind = kind;
    events[eventHead].code = code;
    events[eventHead].byte = byte;
    eventHead = next;
}

/* A byte is through either way: the wire is free once the keypad has let go of the clock and
 * data after its last clock, so that nothing of ours (an inhibit) overlaps the keypad's last
 * pulse. Looked at every 20 us, for at most a byte's time. */
#define RELEASE_POLL TICKS(20)

static void AwaitRelease(void) {
    wireState = kWireRelease;
    releaseStart = TCNT1;
    ArmDeadline(RELEASE_POLL);
}

/* Holds the clock low for an inhibit's time. A keypad in the middle of a byte gives it up and
 * sends it again from its start bit: after power-up, and after a keypad byte that went wrong
 * (which may mean the board counted the keypad's bits from the middle of a byte), this brings
 * the two ends back in step. */
static void Hold(void) {
    LineLow(CLOCK_BIT);
    wireState = kWireHold;
    ArmDeadline(TICKS(TB_INHIBIT_US));
}

/* Ends our byte on the wire: both lines go back to the keypad. */
static void EndSend(uint8_t kind, uint8_t code) {
    LineRelease(DATA_BIT);
    LineRelease(CLOCK_BIT);
    deadlineArmed = 0;
    wireState = kWireIdle;
    if (resendOnWire) {
        /* Our Resend failed: the keypad's byte is lost, and no byte of the computer's was. */
        resendOnWire = 0;
        resendTries = 0;
        kind = kEventKeyError;
    }
    if (kind == kEventSendError)
        sendFailed = 1;
    PushEvent(kind, code, wireByte);
}

/* Puts a byte on the wire: the clock is inhibited now, the request to send follows at the
 * deadline. Called with interrupts off, or from an interrupt, while the wire is ours. */
static void BeginSend(uint8_t byte) {
    wireByte = byte;
    shift = byte;
    ones = 0;
    for (uint8_t b = byte; b; b >>= 1)
        ones += b & 1;
    wireState = kWireInhibit;
    LineLow(CLOCK_BIT);
    ArmDeadline(TICKS(TB_INHIBIT_US));
}

/* The keypad's byte came with a wrong parity or stop bit: it is asked for again once the keypad
 * has let go of the wire, or reported when it was asked for often enough. */
static void BadKeyByte(uint8_t byte) {
    if (resendTries < RESEND_TRIES) {
        ++resendTries;
        badByte = byte;
        resendPending = 1;
        AwaitRelease();
    } else {
        resendTries = 0;
        PushEvent(kEventKeyError, TB_ERR_PARITY, byte);
        Hold();
    }
}

/* Timer1 turns every 32.8 ms: the age of a message the computer left unfinished. */
#define STALE_TURNS 4 /* 98 to 131 ms: a computer writes a message whole, far faster */
static volatile uint8_t messageAge;

ISR(TIMER1_OVF_vect) {
    if (messageAge < 255)
        ++messageAge;
}

ISR(TIMER1_COMPA_vect) {
    /* A compare flag left from an earlier deadline can call us early; only the armed time
     * counts. */
    if (!deadlineArmed || (int16_t)(TCNT1 - deadline) < 0)
        return;
    deadlineArmed = 0;
    switch (wireState) {
    case kWireReceive:
        /* The keypad stopped clocking in the middle of its byte, or its next edge came later
         * than the slowest clock allows. */
        resendTries = 0;
        PushEvent(kEventKeyError, TB_ERR_STALLED, 0); /* the byte never came whole */
        Hold();
        break;
    case kWireHold:
        LineRelease(CLOCK_BIT);
        AwaitRelease();
        break;
    case kWireInhibit:
        /* The clock has been held long enough: request to send (data low, the start bit), and
         * the keypad takes over the clock. */
        LineLow(DATA_BIT);
        LineRelease(CLOCK_BIT);
        wireState = kWireSend;
        bitCount = 0;
        ArmDeadline(TICKS(TB_FIRST_CLOCK_US));
        break;
    case kWireRelease:
        if (awaitResent) {
            /* The keypad took our Resend and never sent its byte again. */
            awaitResent = 0;
            resendTries = 0;
            wireState = kWireIdle;
            PushEvent(kEventKeyError, TB_ERR_PARITY, badByte);
        } else if ((LineHigh(CLOCK_BIT) && LineHigh(DATA_BIT)) ||
                   (uint16_t)(TCNT1 - releaseStart) >= TICKS(TB_BYTE_US)) {
            if (resendPending) {
                resendPending = 0;
                resendOnWire = 1;
                BeginSend(PS2_RESEND);
            } else {
                wireState = kWireIdle;
            }
        } else {
            ArmDeadline(RELEASE_POLL);
        }
        break;
    case kWireSend:
        if (bitCount == 0)
            EndSend(kEventSendError, TB_ERR_NO_CLOCK);
        else if (bitCount >= 10) /* the stop bit went out; the acknowledge never came */
            EndSend(kEventSendError, TB_ERR_NO_ACK);
        else
            EndSend(kEventSendError, TB_ERR_STALLED);
        break;
    default:
        break;
    }
}

/* ---- The clock's falling edges (INT0) ------------------------------------------------------- */

ISR(INT0_vect) {
    /* A flag that was pending from before (our own inhibit, or one the chip keeps) calls us with
     * the clock high: that is no edge of the keypad's. */
    if (LineHigh(CLOCK_BIT))
        return;
    const uint16_t now = TCNT1;
    const uint8_t data = LineHigh(DATA_BIT);
    switch (wireState) {
    case kWireRelease: /* the keypad starts its next byte at once */
    case kWireIdle:
        if (data)
            return; /* no start bit: a glitch */
        if (resendPending) {
            /* The keypad went on to its next byte before it could be asked for the bad one. */
            resendPending = 0;
            resendTries = 0;
            PushEvent(kEventKeyError, TB_ERR_PARITY, badByte);
        }
        awaitResent = 0;
        wireState = kWireReceive;
        bitCount = 1;
        shift = 0;
        ones = 0;
        lastEdge = now;
        ArmDeadline(TICKS(EDGE_MAX_US));
        break;
    case kWireReceive:
        if ((uint16_t)(now - lastEdge) < TICKS(EDGE_MIN_US))
            return; /* a glitch: no keypad clocks this fast */
        lastEdge = now;
        ArmDeadline(TICKS(EDGE_MAX_US));
        ++bitCount;
        if (bitCount <= 9) { /* the eight data bits, least significant first */
            shift >>= 1;
            if (data) {
                shift |= 0x80;
                ++ones;
            }
        } else if (bitCount == 10) { /* parity */
            ones += data;
        } else { /* stop bit */
            if ((ones & 1) && data) {
                resendTries = 0;
                PushEvent(kEventKey, 0, shift);
                AwaitRelease();
            } else {
                BadKeyByte(shift);
            }
        }
        break;
    case kWireSend:
        ++bitCount;
        if (bitCount == 1)
            ArmDeadline(TICKS(TB_BYTE_US)); /* the keypad answered the request to send */
        if (bitCount <= 8) {
            if (shift & 1)
                LineRelease(DATA_BIT);
            else
                LineLow(DATA_BIT);
            shift >>= 1;
        } else if (bitCount == 9) {
            if (ones & 1) /* odd parity: the parity bit makes the count of ones odd */
                LineLow(DATA_BIT);
            else
                LineRelease(DATA_BIT);
        } else if (bitCount == 10) {
            LineRelease(DATA_BIT); /* the stop bit */
        } else {
            /* The keypad holds data low through this clock when it took the byte. */
            if (data) {
                EndSend(kEventSendError, TB_ERR_NO_ACK);
            } else if (resendOnWire) {
                /* The keypad took our Resend: its byte comes again, and the wire stays free of
                 * the computer's bytes until it has. */
                resendOnWire = 0;
                AwaitRelease();
                awaitResent = 1;
                ArmDeadline(TICKS(RESENT_WAIT_US));
            } else {
                PushEvent(kEventSent, 0, wireByte);
                AwaitRelease();
            }
        }
        break;
    default: /* kWireInhibit, kWireHold: our own clock */
        break;
    }
}

/* ---- The UART ------------------------------------------------------------------------------- */

/* A byte with a framing error is never stored: it is not the byte that was sent. A byte after
 * one that was lost (a framing error, an overrun of the UART or of the ring) is stored marked, so
 * that the frame it belongs to is dropped whole. */
ISR(USART_RX_vect) {
    const uint8_t status = UCSR0A;
    const uint8_t byte = UDR0;
    if (status & _BV(FE0)) {
        hostLost = 1;
        return;
    }
    const uint8_t head = hostHead;
    const uint8_t next = (uint8_t)((head + 1) % HOST_RING_SIZE);
    if (next == hostTail) {
        hostLost = 1;
        return;
    }
    const uint8_t mask = (uint8_t)(1u << (head & 7));
    if (hostLost || (status & _BV(DOR0)))
        hostBroken[head >> 3] |= mask;
    else
        hostBroken[head >> 3] &= (uint8_t)~mask;
    hostLost = 0;
    hostRing[head] = byte;
    hostHead = next;
}

ISR(USART_UDRE_vect) {
    if (outHead == outTail) {
        UCSR0B &= (uint8_t)~_BV(UDRIE0);
        return;
    }
    UDR0 = outRing[outTail];
    outTail = (uint8_t)((outTail + 1) % OUT_RING_SIZE);
}

static uint8_t OutRoom(void) {
    return (uint8_t)(OUT_RING_SIZE - 1 - (uint8_t)((outHead - outTail + OUT_RING_SIZE) % OUT_RING_SIZE));
}

static void UartInit(void) {
    /* 115200 baud from 16 MHz: double speed with UBRR 16 is 2.1 % fast, as stock boards run. */
    UCSR0A = _BV(U2X0);
    UBRR0 = (uint16_t)(F_CPU / (8UL * TB_BAUD) - 1);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
}

/* ---- Messages to the computer ---------------------------------------------------------------- */

/* The room a message of `payload` bytes takes in the ring: its header and CRC, COBS's code byte
 * (messages are far shorter than 254 bytes) and the 0x00 after it. */
#define FRAME_ROOM(payload) ((uint8_t)((payload) + TB_BOARD_HEADER + TB_CRC_SIZE + 2))

static uint8_t txSeq;    /* the sequence number of the next message to the computer */
static uint8_t rxExpect; /* the sequence number of the next DATA message to take */
static uint8_t ackPending;

/* Puts one message into the ring, framed. The caller has checked the room (FRAME_ROOM). The
 * ring's head moves only once the frame is whole, so the UART never sends a code byte that is
 * still to be filled in. */
static void SendMessage(uint8_t type, const uint8_t* payload, uint8_t length) {
    uint8_t head = outHead;
    uint8_t codeAt = head;
    uint8_t code = 1;
    uint16_t crc = TB_CRC_INIT;
#define PUT(value)                                                                                 \
    do {                                                                                           \
        head = (uint8_t)((head + 1) % OUT_RING_SIZE);                                              \
        const uint8_t b_ = (value);                                                                \
        if (b_ == 0) {                                                                             \
            outRing[codeAt] = code;                                                                \
            codeAt = head;                                                                         \
            code = 1;                                                                              \
        } else {                                                                                   \
            outRing[head] = b_;                                                                    \
            ++code;                                                                                \
        }                                                                                          \
    } while (0)
    /* The code byte's place is the frame's first; each data byte advances, a zero becomes the
     * next code byte's place. */
    const uint8_t header[TB_BOARD_HEADER] = {type, txSeq, rxExpect};
    for (uint8_t i = 0; i < TB_BOARD_HEADER; ++i) {
        crc = TbCrcAdd(crc, header[i]);
        PUT(header[i]);
    }
    for (uint8_t i = 0; i < length; ++i) {
        crc = TbCrcAdd(crc, payload[i]);
        PUT(payload[i]);
    }
    PUT((uint8_t)(crc >> 8));
    PUT((uint8_t)(crc & 0xFF));
#undef PUT
    outRing[codeAt] = code;
    head = (uint8_t)((head + 1) % OUT_RING_SIZE);
    outRing[head] = 0;
    outHead = (uint8_t)((head + 1) % OUT_RING_SIZE);
    UCSR0B |= _BV(UDRIE0);
    ++txSeq;
    ackPending = 0; /* every message carries the acknowledge */
}

/* ---- The protocol --------------------------------------------------------------------------- */

static uint8_t syncPending;    /* SYNC is answered once the wire and the events are quiet */
static uint8_t lostPending;    /* ERROR LOST waits for room */
static uint8_t overrunPending; /* ERROR OVERRUN waits for room */
static uint8_t overrunByte;
static uint8_t resendMessagePending; /* RESEND waits for room */
static uint8_t resendAsked;   /* a RESEND went out and no DATA was taken since */
static uint16_t creditOwed;   /* bytes gone from the queue and not yet given back */
/* The credit the computer holds: the room at HELLO and every CREDIT since, less the bytes it
 * sent. A message beyond it is refused even while the queue has room, so that a host that
 * miscounts is told at once rather than when a long frame happens to fill the queue. */
static uint16_t hostCredit;
static uint8_t lines; /* the PS/2 lines at rest, for HELLO */

/* The reset flags, taken before anything else runs and cleared, so that the next reset's are
 * its own; the watchdog a reset by it leaves running is stopped at once. Kept in .noinit, which
 * the start-up code does not clear after this. */
static uint8_t resetCause __attribute__((section(".noinit")));
void SaveResetCause(void) __attribute__((naked, used, section(".init3")));
void SaveResetCause(void) {
    resetCause = MCUSR;
    MCUSR = 0;
    wdt_disable();
}

static uint8_t SampleLines(void) {
    return (uint8_t)((LineHigh(CLOCK_BIT) ? TB_LINE_CLOCK_HIGH : 0) |
                     (LineHigh(DATA_BIT) ? TB_LINE_DATA_HIGH : 0));
}

static void SendHello(void) {
    hostCredit = SEND_QUEUE_SIZE;
    txSeq = 0;
    rxExpect = 0;
    resendAsked = 0;
    resendMessagePending = 0;
    const uint8_t hello[TB_HELLO_PAYLOAD] = {TB_HELLO_MAGIC0,
                                             TB_HELLO_MAGIC1,
                                             TB_VERSION_MAJOR,
                                             TB_VERSION_MINOR,
                                             (uint8_t)(SEND_QUEUE_SIZE >> 8),
                                             (uint8_t)(SEND_QUEUE_SIZE & 0xFF),
                                             resetCause,
                                             (uint8_t)((F_CPU / 1000UL) >> 8),
                                             (uint8_t)((F_CPU / 1000UL) & 0xFF),
                                             lines};
    SendMessage(TB_HELLO, hello, TB_HELLO_PAYLOAD);
}

static void DropQueue(void) {
    creditOwed += queueCount;
    queueCount = 0;
}

static void Overrun(uint8_t byte) {
    overrunPending = 1;
    overrunByte = byte;
}

/* The frame being read from the computer. Its bytes are decoded as they come; a DATA message's
 * bytes go straight behind the send queue's last byte and count as queued only once the whole
 * frame has passed its check. */
static uint16_t rxLength;    /* decoded bytes so far: type, seq, payload, CRC */
static uint8_t rxBlockLeft;  /* bytes left in the current COBS block */
static uint8_t rxBlockCode;  /* the current block's code: 0xFF blocks have no zero after them */
static uint8_t rxStarted;    /* a code byte came since the last 0x00 */
static uint8_t rxBroken;     /* a byte of this frame was lost, or the frame is too long */
static uint16_t rxCrc;
static uint8_t rxType, rxSeq;

static void FrameByte(uint8_t byte) {
    rxCrc = TbCrcAdd(rxCrc, byte);
    if (rxLength == 0) {
        rxType = byte;
    } else if (rxLength == 1) {
        rxSeq = byte;
    } else if (rxLength - TB_HOST_HEADER < TB_DATA_MAX + TB_CRC_SIZE) {
        /* Behind the queue, where the room the host's credit stands for is. */
        const uint16_t offset = queueCount + (rxLength - TB_HOST_HEADER);
        if (offset < SEND_QUEUE_SIZE) {
            uint16_t at = queueHead + offset;
            if (at >= SEND_QUEUE_SIZE)
                at -= SEND_QUEUE_SIZE;
            sendQueue[at] = byte;
        }
    } else {
        rxBroken = 1;
        return;
    }
    ++rxLength;
}

/* A frame that failed its check: the computer sends again from the first message not taken. */
static void FrameBroken(void) {
    resendMessagePending = 1;
    resendAsked = 1;
}

static void TakeData(uint16_t count) {
    if (count > hostCredit || queueCount + count > SEND_QUEUE_SIZE) {
        /* Beyond the credit: the host miscounts, and nothing it sends is trusted any more. Its
         * bytes were never granted, so no credit comes back for them. */
        if (!sendFailed)
            Overrun(TB_DATA);
        sendFailed = 1;
        DropQueue();
        return;
    }
    hostCredit -= count;
    if (sendFailed) {
        /* Nothing after a failure: dropped, its room given back at once. */
        creditOwed += count;
        return;
    }
    queueCount += count;
    if (queueCount > bridgeQueueHighWater)
        bridgeQueueHighWater = queueCount;
}

static void FrameEnd(void) {
    if (!rxStarted)
        return; /* an empty frame: a 0x00 that ends whatever came before */
    const uint16_t payload = rxLength - TB_HOST_HEADER - TB_CRC_SIZE;
    if (rxBroken || rxBlockLeft || rxLength < TB_HOST_HEADER + TB_CRC_SIZE || rxCrc != 0) {
        FrameBroken();
    } else if (rxType == TB_SYNC && payload == 0) {
        syncPending = 1;
    } else if (rxType == TB_DATA && payload >= 1) {
        const int8_t ahead = (int8_t)(uint8_t)(rxSeq - rxExpect);
        if (ahead == 0) {
            ++rxExpect;
            resendAsked = 0;
            TakeData(payload);
        } else if (ahead < 0) {
            ackPending = 1; /* sent again after it was taken */
        } else if (!resendAsked) {
            FrameBroken(); /* one or more went missing */
        }
    } else {
        Overrun(rxType); /* a whole message of a kind this firmware does not know */
    }
}

static void FrameReset(void) {
    rxLength = 0;
    rxBlockLeft = 0;
    rxStarted = 0;
    rxBroken = 0;
    rxCrc = TB_CRC_INIT;
}

static void TakeHostByte(uint8_t byte, uint8_t broken) {
    if (broken)
        rxBroken = 1;
    if (byte == 0) {
        FrameEnd();
        FrameReset();
        return;
    }
    if (rxBlockLeft == 0) {
        if (rxStarted && rxBlockCode != 0xFF)
            FrameByte(0);
        rxStarted = 1;
        rxBlockCode = byte;
        rxBlockLeft = (uint8_t)(byte - 1);
    } else {
        FrameByte(byte);
        --rxBlockLeft;
    }
}

/* Starts the next queued byte when the wire is free: the clock is inhibited now, the request to
 * send follows at the deadline. */
static void StartSend(void) {
    if (queueCount == 0 || syncPending)
        return;
    cli();
    if (wireState == kWireIdle && !sendFailed) {
        const uint8_t byte = sendQueue[queueHead];
        if (++queueHead == SEND_QUEUE_SIZE)
            queueHead = 0;
        --queueCount;
        BeginSend(byte);
    }
    sei();
}

/* Passes one event of the wire on (the keypad's bytes that follow each other, in one KEY
 * message); false when the computer's ring has no room for it yet. */
static uint8_t TakeEvent(void) {
    if (eventTail == eventHead)
        return 0;
    const uint8_t room = OutRoom();
    if (room < FRAME_ROOM(2))
        return 0;
    const struct Event event = events[eventTail];
    eventTail = (uint8_t)((eventTail + 1) % EVENT_RING_SIZE);
    switch (event.kind) {
    case kEventKey: {
        uint8_t keys[TB_KEY_MAX];
        uint8_t count = 0;
        keys[count++] = event.byte;
        while (count < TB_KEY_MAX && FRAME_ROOM(count + 1) <= room && eventTail != eventHead &&
               events[eventTail].kind == kEventKey) {
            keys[count++] = events[eventTail].byte;
            eventTail = (uint8_t)((eventTail + 1) % EVENT_RING_SIZE);
        }
        SendMessage(TB_KEY, keys, count);
        break;
    }
    case kEventKeyError: {
        const uint8_t error[2] = {event.code, event.byte};
        SendMessage(TB_ERROR, error, 2);
        break;
    }
    case kEventSent:
        ++creditOwed;
        break;
    default: {
        /* Nothing more goes into a wire that just failed: the queue is dropped and its room
         * given back with the failed byte's, and so is every DATA message until SYNC. */
        const uint8_t error[2] = {event.code, event.byte};
        SendMessage(TB_ERROR, error, 2);
        ++creditOwed;
        DropQueue();
        break;
    }
    }
    return 1;
}

static void GiveCredit(void) {
    /* Batched, so that the answers are not drowned in credit; all of it once the queue is
     * empty, so that the computer never waits for room that is there. */
    while (creditOwed && (creditOwed >= CREDIT_BATCH || queueCount == 0) &&
           OutRoom() >= FRAME_ROOM(1)) {
        const uint8_t count = creditOwed > 255 ? 255 : (uint8_t)creditOwed;
        SendMessage(TB_CREDIT, &count, 1);
        creditOwed -= count;
        hostCredit += count;
    }
}

static uint8_t WireQuiet(void) {
    cli();
    const uint8_t quiet = (wireState == kWireIdle || wireState == kWireReceive ||
                           wireState == kWireRelease) &&
                          eventHead == eventTail;
    sei();
    return quiet;
}

static void Serve(void) {
    /* A free wire gets its next byte before anything else is done: framing a message or
     * reading a burst from the computer takes tens of microseconds a byte. */
    StartSend();
    while (TakeEvent())
        ;
    if (eventsLost && !lostPending) {
        eventsLost = 0;
        lostPending = 1;
        ++bridgeKeyBytesLost;
    }
    if (lostPending && OutRoom() >= FRAME_ROOM(2)) {
        lostPending = 0;
        const uint8_t error[2] = {TB_ERR_LOST, 0};
        SendMessage(TB_ERROR, error, 2);
    }
    if (overrunPending && OutRoom() >= FRAME_ROOM(2)) {
        overrunPending = 0;
        const uint8_t error[2] = {TB_ERR_OVERRUN, overrunByte};
        SendMessage(TB_ERROR, error, 2);
    }
    if (resendMessagePending && OutRoom() >= FRAME_ROOM(0)) {
        resendMessagePending = 0;
        SendMessage(TB_RESEND, 0, 0);
    }
    /* A frame the computer began and never ended (a byte or its 0x00 was lost, or it went away
     * mid-message and the board did not reset when the next one opened the port) is given up,
     * so that what comes next is read afresh. */
    if (rxStarted && messageAge >= STALE_TURNS && hostHead == hostTail) {
        FrameBroken();
        FrameReset();
    }
    if (syncPending && WireQuiet() && OutRoom() >= FRAME_ROOM(TB_HELLO_PAYLOAD)) {
        /* The computer starts over: what it queued is dropped, its whole credit restated, and
         * the wire may be tried again. */
        queueCount = 0;
        creditOwed = 0;
        syncPending = 0;
        overrunPending = 0;
        sendFailed = 0;
        if (wireState == kWireIdle)
            lines = SampleLines();
        SendHello();
    }
    /* Messages are taken while the answer to a SYNC is outstanding no further: what follows a
     * SYNC belongs to the credit its HELLO gives. */
    while (!syncPending && hostTail != hostHead) {
        const uint8_t tail = hostTail;
        const uint8_t byte = hostRing[tail];
        const uint8_t broken = hostBroken[tail >> 3] & (uint8_t)(1u << (tail & 7));
        hostTail = (uint8_t)((tail + 1) % HOST_RING_SIZE);
        messageAge = 0;
        TakeHostByte(byte, broken);
        StartSend();
    }
    if (ackPending && OutRoom() >= FRAME_ROOM(0))
        SendMessage(TB_ACK, 0, 0);
    GiveCredit();
    StartSend();
}

/* Sleeps until an interrupt unless one has work waiting; each interrupt ends the sleep, and the
 * loop looks again. */
static void Idle(void) {
    cli();
    const uint8_t busy = eventHead != eventTail || eventsLost ||
                         (hostHead != hostTail && !syncPending) ||
                         (queueCount && wireState == kWireIdle && !syncPending && !sendFailed) ||
                         (syncPending && wireState != kWireInhibit && wireState != kWireSend &&
                          wireState != kWireHold) ||
                         ((lostPending || overrunPending) && OutRoom() >= FRAME_ROOM(2)) ||
                         ((resendMessagePending || ackPending) && OutRoom() >= FRAME_ROOM(0)) ||
                         (creditOwed && (creditOwed >= CREDIT_BATCH || queueCount == 0) &&
                          OutRoom() >= FRAME_ROOM(1));
    if (busy) {
        sei();
        return;
    }
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
}

int main(void) {
    /* The lines as they rest with both ends letting go, before the board takes the clock: the
     * pull-ups have a few microseconds to lift them. */
    LineRelease(DATA_BIT);
    LineRelease(CLOCK_BIT);
    _delay_us(20);
    lines = SampleLines();

    /* Timer1 runs free at 2 MHz; compare A is the wire's deadline. */
    TCCR1A = 0;
    TCCR1B = _BV(CS11);
    TIMSK1 = _BV(OCIE1A) | _BV(TOIE1);

    /* INT0 on the falling edge of the clock. */
    EICRA = _BV(ISC01);
    EIFR = _BV(INTF0);
    EIMSK = _BV(INT0);

    /* Whatever the keypad was sending when the board started, it sends again whole. */
    Hold();

    UartInit();
    set_sleep_mode(SLEEP_MODE_IDLE);
    FrameReset();
    /* A 0x00 first: it ends whatever the bootloader said, so the greeting is a frame of its own. */
    outRing[outHead] = 0;
    outHead = 1;
    SendHello();
    /* The loop wakes at least at every turn of Timer1 (32.8 ms): a loop that stops for far longer
     * resets the board, which says so in its next HELLO. */
    wdt_enable(WDTO_250MS);
    sei();
    for (;;) {
        wdt_reset();
        Serve();
        Idle();
    }
}
