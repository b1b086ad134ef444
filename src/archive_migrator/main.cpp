/*
 * Program entry: runs the migration and returns its result as the exit status.
 */
#include "archive_migrator/MigrationRun.h"

int main() { return runMigration(); }
