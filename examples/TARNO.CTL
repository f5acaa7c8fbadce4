; TARNO.CTL of the example BBS
;
; letter, mode, level and flags for read, write and sysop, group text
A O 00010 - 00010 - 00100 - FidoNet national echoes
B O 00010 - 00020 V- 00100 - FidoNet international echoes
C R 00020 O- 00020 O- 00100 - Othernet echoes
L L 00005 - 00010 - 00100 - -
