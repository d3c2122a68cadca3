@echo off
rem Lotmap command prompt: LOTMAP_DIR names the product directory, its bin on PATH;
rem LOTMAP_PROJECTS is where the sample job's project goes.
set LOTMAP_DIR=%~dp0
set PATH=%~dp0bin;%PATH%
rem Projects live outside the product directory, whose folders go with the product.
set LOTMAP_PROJECTS=%~d0\lotmap-projects
rem zdbadmin: the bin of the ZDB client the tools load, found where the client
rem is registered (its installer may have put it anywhere).
set ZDB_DIR=
for /f "tokens=2,*" %%a in ('reg query "HKLM\Software\Corvane\ZDB\05.01" /v PathName 2^>nul') do if "%%a"=="REG_SZ" set "ZDB_DIR=%%b"
if defined ZDB_DIR set "PATH=%PATH%;%ZDB_DIR%\bin"
echo Lotmap command prompt: the tools and zdbadmin are on PATH; each tool's --help names its page.
echo Documentation: %LOTMAP_DIR%help\README.md
