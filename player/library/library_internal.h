/* Private to the media library: how the connection passes between
 * library_open / library_close (main thread) and a running scan. */
#ifndef ORVO_LIBRARY_LIBRARY_INTERNAL_H
#define ORVO_LIBRARY_LIBRARY_INTERNAL_H

struct sqlite3;

/* Makes db the connection of library_db and of the scans to come. */
void library_set_db(struct sqlite3 *db);
/* Stops a running scan (waiting up to wait_ms) and takes library_db away
 * from new scans. Returns the connection for the caller to close, or none
 * when there is none or when a scan still in the database will close it
 * itself once it has rolled back. */
struct sqlite3 *library_take_db(unsigned int wait_ms);

#endif
