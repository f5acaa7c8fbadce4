@echo off
rem tarno by hand or every night (schtasks): converts GEcho's area list
rem into ProBoard's set-up when "tarno --check" finds a change, keeping the
rem two files as they were as MGROUPS.BAK and MSGAREAS.BAK. Each run
rem appends to TARNO.LOG in the folder of TARNO.CTL a dated line of how it
rem ended and what it changed, and one of each warning and cause (--log). With
rem --strict a warning stops the night, with --max-changes 100 so does a
rem night that would change more than 100 records of MSGAREAS.PB (set it to
rem what a night of your board may change). It ends with errorlevel 1 when
rem a run failed: see the exit codes in tarno.txt. Convert the board once
rem by hand with tarno.exe first: a first conversion often warns, and a
rem night stops at a warning.
rem Set the folders to your board's, and the path of tarno.exe. Keep it
rem beside tarno.exe, not in the folder of TARNO.CTL: a "tarno" typed there
rem would run this file, which the command prompt finds there first.
set PB=C:\BBS\PB
set GE=C:\BBS\GECHO
set RUN=C:\TARNO\tarno.exe --strict --max-changes 100 --log TARNO.LOG
cd /d C:\BBS\TARNO
if not exist TARNO.CTL goto nofolder
rem The log kept short: over 64 KB (some hundreds of nights) it becomes
rem TARNO.OLD, in place of the one before, and a new one begins.
if exist TARNO.LOG for %%L in (TARNO.LOG) do if %%~zL GTR 65536 move /y TARNO.LOG TARNO.OLD >nul
rem --check: 0 nothing to change, 1 a change, 2 and above a failure.
%RUN% --check >nul
if errorlevel 2 goto failed
if not errorlevel 1 goto end
%RUN% --backup
if errorlevel 1 goto failed
goto end
:nofolder
echo tarno.bat: no TARNO.CTL in %CD%
exit /b 1
:failed
echo tarno.bat: tarno failed, see %CD%\TARNO.LOG
exit /b 1
:end
