/* Calculator rules: the display text, the accumulator and operand, the
 * memory, the pending operation and the key pointer on the 6 x 5 keypad.
 * Owns the program state of the same names. Called by calculator.c (SDL
 * drawing and keys) and by the tests; single-threaded, no SDL inside. The
 * numbers are doubles: this program alone uses floating point. */
#ifndef CALCULATOR_LOGIC_H
#define CALCULATOR_LOGIC_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CALC_KEY_NONE,
  CALC_KEY_UP,
  CALC_KEY_DOWN,
  CALC_KEY_LEFT,
  CALC_KEY_RIGHT,
  CALC_KEY_A,
  CALC_KEY_SELECT
};

#define CALC_COLUMNS 6
#define CALC_ROWS 5

/* One key of the keypad; the table ends with column -1. */
struct calc_button {
  int x;             /* column, 0..5 */
  int y;             /* row, 0..4 */
  const char *label;
};

extern const struct calc_button buttons[];

extern char display[20];      /* the text in the display */
extern double valHolder1;     /* accumulator */
extern double valHolder2;     /* the last operand taken from the display */
extern double tmpValue;       /* scratch value of the unary keys */
extern double memory;         /* memory register */
extern int memorySet;         /* non-zero while the memory mark is shown */
extern int calcFunc;          /* pending: 0 none, 1 add, 2 sub, 3 mul, 4 div */
extern int inputStatus;       /* 0: next digit replaces, -1: appends */
extern int hasDecimal;        /* -1 once "." was typed in this number */
extern unsigned char cursorX; /* selected column, 0..5 */
extern unsigned char cursorY; /* selected row, 0..4 */

/* Sets every value to its start: display "0", nothing pending, pointer on
 * the top left key. */
void calculator_init(void);

/* The label at (column, row), or "" where no key stands. */
const char *Find_Button(int x, int y);

/* Applies one key label to the calculator. */
void Calc_Key(const char *label);

/* Completes the pending operation with the display's value. */
void CalculateTotals(void);

/* Applies the percent rule of the pending operation to the display's value. */
void CalculatePercent(void);

/* One button: the d-pad moves the pointer (wrapping at every edge), A
 * presses the key under it. Returns 1 for SELECT, which ends the program. */
int Key_Down(int key);

#ifdef __cplusplus
}
#endif

#endif
