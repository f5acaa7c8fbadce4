@echo off
rem tarno by hand or every night (schtasks): converts GEcho's area list
rem into ProBoard's set-up when "tarno --check" finds a change, keeping the
rem files it replaces as MGROUPS.BAK and MSGAREAS.BAK. What the runs print,
rem on standard output and error, goes to TARNO.LOG in the folder of
rem TARNO.CTL. It ends with errorlevel 1 when a run failed: see the exit
rem codes in tarno.txt.
rem Set the folders to your board's, and the path of tarno.exe. Keep it
rem beside tarno.exe, not in the folder of TARNO.CTL: a "tarno" typed there
rem would run this file, which the command prompt finds there first.
set PB=C:\BBS\PB
set GE=C:\BBS\GECHO
cd /d C:\BBS\TARNO
if not exist TARNO.CTL goto nofolder
echo %DATE% %TIME% >> TARNO.LOG
rem --check: 0 nothing to change, 1 a change, 2 and above a failure.
C:\TARNO\tarno.exe --check >> TARNO.LOG 2>&1
if errorlevel 2 goto failed
if not errorlevel 1 goto end
C:\TARNO\tarno.exe --backup >> TARNO.LOG 2>&1
if errorlevel 1 goto failed
goto end
:nofolder
echo tarno.bat: no TARNO.CTL in %CD%
exit /b 1
:failed
echo tarno.bat: tarno failed, see %CD%\TARNO.LOG
exit /b 1
:end
