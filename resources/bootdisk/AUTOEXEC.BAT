@ECHO OFF
CLS
KV
ECHO.
ECHO.
ECHO Please remove this boot disk and restart your computer
