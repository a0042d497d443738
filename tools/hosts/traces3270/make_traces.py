#!/usr/bin/env python3
"""Writes the scripted TN3270 host's own traces (*.trace beside this file).

Each trace is one host record a line ("S hex" after a "# note" line, IAC
doubled and IAC EOR at the end, as a flow file holds them), for a
24 x 80 screen with 12-bit addresses: what the tests need the host to send
beyond a recorded conversation. Edit the records here and run this again;
the .trace files are what the host and the replay tool read.
"""

import os

CODES = bytes.fromhex(
    '40c1c2c3c4c5c6c7c8c94a4b4c4d4e4f50d1d2d3d4d5d6d7d8d95a5b5c5d5e5f'
    '6061e2e3e4e5e6e7e8e96a6b6c6d6e6ff0f1f2f3f4f5f6f7f8f97a7b7c7d7e7f')
COLUMNS = 80

EW, W, WSF = 0xF5, 0xF1, 0xF3
SBA, EUA, IC, PT, SF, SFE, RA, GE = 0x11, 0x12, 0x13, 0x05, 0x1D, 0x29, 0x3C, 0x08
# Field attribute bits.
PROT, NUM, BRIGHT, HIDDEN, MDT = 0x20, 0x10, 0x08, 0x0C, 0x01
# WCC bits.
RESTORE, RESET_MDT = 0x02, 0x01


def code(value):
    return CODES[value & 0x3F]


def addr(row, col):
    at = row * COLUMNS + col
    return bytes([code(at >> 6), code(at)])


def sba(row, col):
    return bytes([SBA]) + addr(row, col)


def sf(attribute):
    return bytes([SF, code(attribute)])


def sfe(attribute, *pairs):
    body = bytes([0xC0, code(attribute)])
    for kind, value in pairs:
        body += bytes([kind, value])
    return bytes([SFE, 1 + len(pairs)]) + body


def text(s):
    return s.encode('cp037')


def cmd(command, wcc):
    return bytes([command, code(wcc)])


BLUE, RED, PINK, GREEN, TURQUOISE, YELLOW, WHITE = 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7
COLOUR, HIGHLIGHT = 0x42, 0x41

TRACES = {
    'unprotected_fields': [
        ('Erase/Write: a protected label, unprotected fields (plain, numeric, intensified, hidden), cursor in the first',
         cmd(EW, RESTORE | RESET_MDT) + sba(0, 0) + sf(PROT) + text('UNPROTECTED FIELDS') +
         sba(2, 0) + sf(PROT) + text('NAME') + sf(0) + text('ALICE') + sba(2, 30) + sf(PROT) +
         sba(3, 0) + sf(PROT) + text('NUMBER') + sf(NUM) + text('12345') + sba(3, 30) + sf(PROT) +
         sba(4, 0) + sf(PROT) + text('BRIGHT') + sf(BRIGHT) + text('INTENSE') + sba(4, 30) + sf(PROT) +
         sba(5, 0) + sf(PROT) + text('PASSWORD') + sf(HIDDEN) + text('SECRET') + sba(5, 30) + sf(PROT) +
         sba(6, 0) + sf(PROT) + text('MODIFIED') + sf(MDT) + text('PRESET') + sba(6, 30) + sf(PROT) +
         sba(2, 6) + bytes([IC])),
        ('Write: new text over the first field, no erase; the rest of the screen stays',
         cmd(W, RESTORE) + sba(2, 6) + text('BOB  ') + sba(8, 0) + text('WRITTEN WITHOUT ERASE')),
    ],
    'sfe_colours': [
        ('Erase/Write: a field in each colour by SFE, with highlighting and protection by SFE as well',
         cmd(EW, RESTORE) +
         sba(0, 0) + sfe(PROT, (COLOUR, BLUE)) + text('BLUE') +
         sba(1, 0) + sfe(PROT, (COLOUR, RED)) + text('RED') +
         sba(2, 0) + sfe(PROT, (COLOUR, PINK)) + text('PINK') +
         sba(3, 0) + sfe(PROT, (COLOUR, GREEN)) + text('GREEN') +
         sba(4, 0) + sfe(PROT, (COLOUR, TURQUOISE)) + text('TURQUOISE') +
         sba(5, 0) + sfe(PROT, (COLOUR, YELLOW)) + text('YELLOW') +
         sba(6, 0) + sfe(PROT | BRIGHT, (COLOUR, WHITE)) + text('WHITE INTENSIFIED') +
         sba(7, 0) + sfe(0, (COLOUR, GREEN), (HIGHLIGHT, 0xF4)) + text('UNDERSCORED INPUT') +
         sba(7, 40) + sfe(PROT, (HIGHLIGHT, 0xF2)) + text('REVERSE') +
         sba(8, 0) + sfe(PROT | HIDDEN, (COLOUR, RED)) + text('NOT SHOWN') +
         sba(9, 0) + sfe(PROT) + text('SFE WITH ONLY THE FIELD ATTRIBUTE')),
    ],
    'repeat_to_address': [
        ('Erase/Write: RA to its own address fills the whole buffer with dots',
         cmd(EW, RESTORE) + sba(12, 0) + bytes([RA]) + addr(12, 0) + text('.')),
        ('Write: RA fills row 1 with dashes, RA of a plain character inside row 3, RA wrapping past the buffer end',
         cmd(W, RESTORE) + sba(0, 50) + text('REPEAT TO ADDRESS') +
         sba(1, 0) + bytes([RA]) + addr(2, 0) + text('-') +
         sba(3, 10) + bytes([RA]) + addr(3, 20) + text('=') +
         sba(23, 70) + bytes([RA]) + addr(0, 40) + text('*') +
         sba(12, 10) + text(' THE WHOLE BUFFER REPEATED ')),
    ],
    'erase_unprotected': [
        ('Erase/Write: protected labels and filled unprotected fields across the screen, one wrapping the end',
         cmd(EW, RESTORE) + sba(0, 0) + sf(PROT) + text('ERASE UNPROTECTED') +
         sba(0, 40) + sf(0) + text('TOP INPUT') + sba(0, 60) + sf(PROT) + text('LABEL') +
         sba(2, 0) + sf(PROT) + text('KEEP') + sf(0) + text('ERASED ONE') + sba(2, 40) + sf(PROT) + text('KEPT') +
         sba(3, 0) + sf(0) + text('ERASED TWO') + sba(3, 40) + sf(PROT) + text('KEPT TOO') +
         sba(5, 0) + sf(0) + text('OUTSIDE THE RANGE') + sba(5, 40) + sf(PROT) + text('END') +
         sba(23, 50) + sf(0) + text('WRAPS INTO ROW ZERO') + sba(23, 75) + text('ABCD')),
        ('Write: EUA from row 2 to row 4 clears the unprotected cells between, the labels stay',
         cmd(W, RESTORE) + sba(2, 0) + bytes([EUA]) + addr(4, 0)),
        ('Write: EUA from row 23 column 60 round the end to row 0 column 30',
         cmd(W, RESTORE) + sba(23, 60) + bytes([EUA]) + addr(0, 30)),
    ],
    'program_tab': [
        ('Erase/Write: three unprotected fields between protected labels',
         cmd(EW, RESTORE) + sba(0, 0) + sf(PROT) + text('PROGRAM TAB') +
         sba(2, 0) + sf(PROT) + text('ONE') + sf(0) + text('XXXXXXXXXX') + sba(2, 20) + sf(PROT) +
         sba(3, 0) + sf(PROT) + text('TWO') + sf(0) + text('YYYYYYYYYY') + sba(3, 20) + sf(PROT) +
         sba(4, 0) + sf(PROT) + text('THREE') + sf(0) + text('ZZZZZZZZZZ') + sba(4, 20) + sf(PROT)),
        ('Write: PT to the first input field, text, PT after text nulls the rest of that field, then text in the next',
         cmd(W, RESTORE) + sba(0, 0) + bytes([PT]) + text('AB') + bytes([PT]) + text('CD') +
         bytes([PT, PT]) + text('ROUND')),
    ],
    'graphic_escape': [
        ('Erase/Write: GE characters of the alternate set between plain text, and RA of a GE character',
         cmd(EW, RESTORE) + sba(0, 0) + text('GRAPHIC ESCAPE') +
         sba(2, 0) + text('BOX ') + bytes([GE, 0xC5, GE, 0xA2, GE, 0xD5]) + text(' END') +
         sba(3, 0) + text('PLAIN AFTER GE') +
         sba(4, 10) + bytes([RA]) + addr(4, 20) + bytes([GE]) + text('A')),
    ],
    'answers': [
        ('Erase/Write: a form with a name field, a hidden password field and a note field; cursor in the name',
         cmd(EW, RESTORE | RESET_MDT) + sba(0, 0) + sf(PROT) + text('ANSWERS FORM') +
         sba(2, 0) + sf(PROT) + text('NAME') + sf(0) + sba(2, 30) + sf(PROT) +
         sba(3, 0) + sf(PROT) + text('PASSWORD') + sf(HIDDEN) + sba(3, 30) + sf(PROT) +
         sba(4, 0) + sf(PROT) + text('NOTE') + sf(0) + sba(4, 60) + sf(PROT) + sba(2, 6) + bytes([IC])),
        ('Client: Enter with the typed fields', None),
        ('Write: the keyboard restored', cmd(W, RESTORE) + sba(6, 0) + text('READS NEXT')),
        ('Read Modified', bytes([0xF6])),
        ('Client: the Read Modified reply', None),
        ('Read Buffer', bytes([0xF2])),
        ('Client: the Read Buffer reply', None),
        ('Write Structured Field: Read Partition Query', bytes([WSF, 0x00, 0x05, 0x01, 0xFF, 0x02])),
        ('Client: the query reply', None),
        ('Write Structured Field: Read Partition Query List of Usable Area and Color',
         bytes([WSF, 0x00, 0x08, 0x01, 0xFF, 0x03, 0x00, 0x81, 0x86])),
        ('Client: the listed query replies', None),
        ('Write: the keyboard restored', cmd(W, RESTORE) + sba(7, 0) + text('PA1 NEXT')),
        ('Client: PA1', None),
        ('Write: the keyboard restored', cmd(W, RESTORE) + sba(8, 0) + text('PF3 NEXT')),
        ('Client: PF3', None),
        ('Write: the last screen', cmd(W, RESTORE) + sba(9, 0) + text('ANSWERED')),
    ],
    'typeahead': [
        ('Erase/Write: a command field, cursor in it',
         cmd(EW, RESTORE | RESET_MDT) + sba(0, 0) + sf(PROT) + text('TYPE AHEAD') +
         sba(2, 0) + sf(PROT) + text('COMMAND') + sf(0) + sba(2, 40) + sf(PROT) + sba(2, 9) + bytes([IC])),
        ('Client: Enter; the host then holds the keyboard until the test lets it go', None),
        ('Write: the keyboard restored, the cursor back in the field',
         cmd(W, RESTORE | RESET_MDT) + sba(4, 0) + text('READY') + sba(2, 9) + bytes([IC])),
        ('Client: Enter with what was typed while the keyboard was held', None),
        ('Write: the last screen', cmd(W, RESTORE) + sba(5, 0) + text('DONE')),
    ],
    'login': [
        ('Erase/Write: a welcome screen of our own: a system name, the user prompt and its field, cursor in it',
         cmd(EW, RESTORE | RESET_MDT) + sba(0, 0) + sf(PROT) + text('KELVDEMO1') + sf(PROT) + text('ENTER USERID -') +
         sf(0) + sba(0, 34) + sf(PROT) +
         sba(2, 0) + sf(PROT) + text('KELVARA SCRIPTED HOST: ANY USER ID WILL DO') + sba(0, 26) + bytes([IC])),
        ('Client: the user id and Enter', None),
        ('Write: the answer on the same screen, the keyboard restored',
         cmd(W, RESTORE) + sba(4, 0) + text('CHECKING USER ID')),
        ('Client: Enter once more', None),
        ('Erase/Write: the screen after the logon, with no user prompt',
         cmd(EW, RESTORE | RESET_MDT) + sba(0, 0) + sf(PROT) + text('LOGON ACCEPTED. READY') +
         sba(2, 0) + sf(0) + sba(2, 40) + sf(PROT) + sba(2, 1) + bytes([IC])),
    ],
    'wsf_query': [
        ('Write Structured Field: Read Partition Query; the client answers with its query reply',
         bytes([WSF, 0x00, 0x05, 0x01, 0xFF, 0x02])),
        ('Write Structured Field: Outbound 3270DS carrying an Erase/Write for partition 0',
         bytes([WSF]) + (lambda body: bytes([0x00, len(body) + 4, 0x40, 0x00]) + body)(
             cmd(EW, RESTORE) + sba(0, 0) + sf(PROT) + text('WRITTEN BY A STRUCTURED FIELD') +
             sba(2, 0) + sf(0) + text('INPUT') + sba(2, 20) + sf(PROT))),
        ('Write: after the query the screen still takes plain writes',
         cmd(W, RESTORE) + sba(4, 0) + text('AFTER THE QUERY')),
    ],
}


# TN3270E data types (RFC 2355, 8.1) of records that carry their own header.
DATA_3270, BIND_IMAGE, UNBIND, SSCP_LU = 0x00, 0x03, 0x04, 0x07


def headed(data_type, body):
    return bytes([data_type, 0, 0, 0, 0]) + body


# A BIND request unit for a 24 x 80 (model 2) display, no alternate size.
BIND_RU = bytes.fromhex('31010303b1903080000087f887000002000000000000000000000000')

# Traces whose records begin with their TN3270E header: play them with
# --tn3270e --headers, replay them with --tn3270e.
HEADED_TRACES = {
    'sscp_lu': [
        ('SSCP-LU data: the SSCP\'s banner, text without a command, New Line (0x15) ending its rows',
         headed(SSCP_LU, text('KELVARA SSCP BANNER') + bytes([0x15, 0x15]) + text('ENTER LOGON:'))),
        ('SSCP-LU data: the answer to a command goes on at the cursor',
         headed(SSCP_LU, text(' LOGON ACCEPTED'))),
        ('BIND-IMAGE: the LU-LU session starts',
         headed(BIND_IMAGE, BIND_RU)),
        ('3270 data: Erase/Write of the application screen',
         headed(DATA_3270, cmd(EW, RESTORE) + sba(0, 0) + sf(PROT) + text('APPLICATION SCREEN') +
                sba(3, 0) + sf(0) + text('INPUT'))),
        ('UNBIND: the LU-LU session ends',
         headed(UNBIND, bytes([0x32, 0x01]))),
        ('SSCP-LU data: the SSCP talks again',
         headed(SSCP_LU, text('SESSION ENDED'))),
    ],
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, records in list(TRACES.items()) + list(HEADED_TRACES.items()):
        lines = ['# Scripted TN3270 host trace: %s. Written by make_traces.py; one host record a line.' % name]
        if name in HEADED_TRACES:
            lines.append('# Each record begins with its TN3270E header (tn3270_host.py --tn3270e --headers).')
        for note, record in records:
            lines.append('# ' + note)
            if record is None:
                # A client record the host waits for (with --wait-client).
                lines.append('C ffef')
                continue
            lines.append('S ' + (record.replace(b'\xff', b'\xff\xff') + b'\xff\xef').hex())
        with open(os.path.join(here, name + '.trace'), 'w') as f:
            f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
