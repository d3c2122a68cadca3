@echo off
rem Lotmap command prompt: LOTMAP_DIR names the product directory, its bin on PATH.
set LOTMAP_DIR=%~dp0
set PATH=%~dp0bin;%PATH%
