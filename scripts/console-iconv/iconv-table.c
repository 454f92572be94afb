/* Converts a table of byte strings from one legacy code page to UTF-8 with
   the C library's iconv and prints one line a string: the input in hex, then
   the output in hex, "-" where iconv refuses it (EILSEQ, EINVAL) or "?" where
   the code page is not known. Built for the host and for the console, the
   two outputs are compared by scripts/check-console-iconv.
   The table: every single byte, and every two-byte string whose first byte
   is 0x81-0xFE (the lead bytes of CP949's and CP932's double-byte codes),
   the second 0x00-0xFF. Usage: iconv-table CODEPAGE */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

static void iconv_table_line(iconv_t cd, const unsigned char *in, size_t n)
{
  char out[32];
  char *src = (char *)in, *dst = out;
  size_t left = n, room = sizeof out;
  iconv(cd, NULL, NULL, NULL, NULL);
  size_t r = iconv(cd, &src, &left, &dst, &room);
  for (size_t i = 0; i < n; i++) printf("%02x", in[i]);
  if (r == (size_t)-1 || left != 0) {
    puts(" -");
    return;
  }
  putchar(' ');
  for (char *p = out; p < dst; p++) printf("%02x", (unsigned char)*p);
  putchar('\n');
}

int main(int argc, char **argv)
{
  if (argc != 2) return 2;
  iconv_t cd = iconv_open("UTF-8", argv[1]);
  if (cd == (iconv_t)-1) {
    printf("%s ?\n", argv[1]);
    return 0;
  }
  unsigned char s[2];
  for (int a = 0; a < 256; a++) {
    s[0] = (unsigned char)a;
    iconv_table_line(cd, s, 1);
  }
  for (int a = 0x81; a <= 0xfe; a++)
    for (int b = 0; b < 256; b++) {
      s[0] = (unsigned char)a;
      s[1] = (unsigned char)b;
      iconv_table_line(cd, s, 2);
    }
  iconv_close(cd);
  return 0;
}
