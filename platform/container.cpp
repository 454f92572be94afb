/* Doubly linked lists of item pointers and growable arrays of fixed-size
 * elements. Their layouts are part of the interface (callers read count,
 * first node and storage directly). Not locked: the owner of a container
 * serialises its use. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "platform/container.h"

// List nodes are allocated one by one, so a node keeps its address until it is removed, while
// array elements share one block that may move whenever dynamic_add grows it. An init call must
// come first, because the other calls trust the counts and pointers they find. Running it on a
// filled container loses the memory without freeing it.
int linked_init(linked_list *list)
{
    if (!list)
        return -1;
    list->count = 0;
    list->first = NULL;
    list->last = NULL;
    return 0;
}

int linked_add(linked_list *list, void *item)
{
    if (!list)
        return -1;
    linked_node *node = (linked_node *)malloc(sizeof *node);
    if (!node)
        return -1;
    node->item = item;
    node->prev = list->last;
    node->next = NULL;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    list->count++;
    return 0;
}

int linked_remove(linked_list *list, linked_node *node)
{
    if (!list || !node || list->count == 0)
        return -1;
    // A missing neighbour means the node is at that end, so the list's own pointer moves instead;
    // removing the sole node sets both ends to NULL.
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    list->count--;
    free(node);
    return 0;
}

int linked_clear(linked_list *list)
{
    if (!list)
        return -1;
    linked_node *node = list->first;
    while (node) {
        // Read before the free, since the node's memory is gone afterwards.
        linked_node *next = node->next;
        free(node);
        node = next;
    }
    return linked_init(list);
}

int dynamic_init(dynamic_array *array, unsigned int size)
{
    if (!array)
        return -1;
    array->count = 0;
    array->capacity = 0;
    array->size = size;
    array->data = NULL;
    // A size of 0 still leaves the fields set, but dynamic_add then refuses every element.
    return size ? 0 : -1;
}

int dynamic_add(dynamic_array *array, const void *element)
{
    if (!array || !element || array->size == 0)
        return -1;
    if (array->count == array->capacity) {
        if (array->capacity > UINT_MAX / 2)
            return -1;
        unsigned int capacity = array->capacity ? array->capacity * 2 : 8;
        size_t bytes = (size_t)capacity * array->size;
        // Catches a wrapped product: with a 32-bit size_t, 8 elements of 0x20000000 bytes give 0,
        // and 0 / size is not 8.
        if (bytes / array->size != capacity)
            return -1;
        // Kept apart from array->data so that a failed realloc leaves the old block and its
        // elements in place.
        void *data = realloc(array->data, bytes);
        if (!data)
            return -1;
        array->data = data;
        array->capacity = capacity;
    }
    memcpy((char *)array->data + (size_t)array->count * array->size, element, array->size);
    array->count++;
    return 0;
}

int dynamic_remove(dynamic_array *array, unsigned int index)
{
    if (!array || index >= array->count)
        return -1;
    char *at = (char *)array->data + (size_t)index * array->size;
    // With count 5, index 1 and size 4, 12 bytes move from offset 8 to 4; for the last element the
    // length is 0.
    memmove(at, at + array->size, (size_t)(array->count - index - 1) * array->size);
    array->count--;
    return 0;
}

int dynamic_clear(dynamic_array *array)
{
    if (!array)
        return -1;
    array->count = 0;
    return 0;
}

int dynamic_free(dynamic_array *array)
{
    if (!array)
        return -1;
    free(array->data);
    array->data = NULL;
    array->count = 0;
    array->capacity = 0;
    return 0;
}
