/* Linked lists and growable arrays. The memory layout is fixed because
 * callers read it: a list begins with its count and its first node, a node
 * with its item, the previous node and the next node; an array begins with
 * its count and keeps its storage in the fourth field. Neither is locked. */
#ifndef VELK_CONTAINER_H
#define VELK_CONTAINER_H

#include "platform/export.h"

VELK_BEGIN_DECLS

typedef struct linked_node {
    void *item;
    struct linked_node *prev;
    struct linked_node *next;
} linked_node;
VELK_STATIC_ASSERT(offsetof(linked_node, item) == 0 && VELK_FOLLOWS(linked_node, item, prev) &&
                       VELK_FOLLOWS(linked_node, prev, next),
                   "the fields of linked_node in order");
VELK_RECORD_SIZE(linked_node, 12, 24);

typedef struct linked_list {
    unsigned int count;
    linked_node *first;
    linked_node *last;
} linked_list;
VELK_STATIC_ASSERT(offsetof(linked_list, count) == 0 && VELK_FOLLOWS(linked_list, count, first) &&
                       VELK_FOLLOWS(linked_list, first, last),
                   "the fields of linked_list in order");
VELK_RECORD_SIZE(linked_list, 12, 24);

VELK_EXPORT int linked_init(linked_list *list);
/* Appends a node for item; 0, or -1 when memory runs out. */
VELK_EXPORT int linked_add(linked_list *list, void *item);
/* Unlinks and frees the node (not its item). */
VELK_EXPORT int linked_remove(linked_list *list, linked_node *node);
/* Frees every node (not the items); the list is empty afterwards. */
VELK_EXPORT int linked_clear(linked_list *list);

typedef struct dynamic_array {
    unsigned int count;     /* elements in use */
    unsigned int capacity;  /* elements allocated */
    unsigned int size;      /* bytes per element */
    void *data;             /* storage: count elements of size bytes */
} dynamic_array;
VELK_STATIC_ASSERT(offsetof(dynamic_array, count) == 0 && VELK_FOLLOWS(dynamic_array, count, capacity) &&
                       VELK_FOLLOWS(dynamic_array, capacity, size) && VELK_FOLLOWS(dynamic_array, size, data),
                   "the fields of dynamic_array in order");
VELK_RECORD_SIZE(dynamic_array, 16, 24);

VELK_EXPORT int dynamic_init(dynamic_array *array, unsigned int size);
/* Appends a copy of the size bytes at element; 0 or -1. */
VELK_EXPORT int dynamic_add(dynamic_array *array, const void *element);
/* Removes the element at index, moving the later ones down; 0 or -1. */
VELK_EXPORT int dynamic_remove(dynamic_array *array, unsigned int index);
/* Empties the array and keeps its storage. */
VELK_EXPORT int dynamic_clear(dynamic_array *array);
/* Frees the storage; the array is empty afterwards. */
VELK_EXPORT int dynamic_free(dynamic_array *array);

VELK_END_DECLS

#endif
