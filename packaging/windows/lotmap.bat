@echo off
rem Lotmap command prompt: LOTMAP_DIR names the product directory, its bin on PATH;
rem LOTMAP_PROJECTS is where the sample job's project goes.
set LOTMAP_DIR=%~dp0
set PATH=%~dp0bin;%PATH%
rem Projects live outside the product directory, whose folders go with the product.
set LOTMAP_PROJECTS=%~d0\lotmap-projects
