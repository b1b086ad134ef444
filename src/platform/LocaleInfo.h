#pragma once

// The first day of the week in the user's time locale (LC_TIME of the
// environment): 0 Monday ... 6 Sunday; 0 when the locale cannot be read.
int userFirstDayOfWeek();
