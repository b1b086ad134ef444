#pragma once
// The eight exports of the installer plug-in (see PluginApi.h for the call).
#include "install_helper/PluginApi.h"

INSTALLER_EXPORT(StartLogging);
INSTALLER_EXPORT(StopLogging);
INSTALLER_EXPORT(CheckCryptorov);
INSTALLER_EXPORT(IsIeRunning);
INSTALLER_EXPORT(CheckYandexBrowser);
INSTALLER_EXPORT(Kill_server);
INSTALLER_EXPORT(StopService);
INSTALLER_EXPORT(FailedInstall);
